/*
 * Exercises the fan-out of store changes from one broadcaster to its receivers. Each test
 * subscribes, publishes and reads back with try_next, which gives an empty optional when nothing
 * waits, or with next, which blocks. A receiver sees only what is published after it subscribed,
 * so the order of these calls decides each result. The number put into a change is used to
 * recognise it on arrival.
 */
#include <thread>

#include <gtest/gtest.h>

#include "quillpost/store/change_broadcast.hpp"

namespace quillpost::store {

using contracts::LocalId;
namespace change_broadcast_test {

StoreChange message_change(std::int64_t id) {
    return StoreChange{LocalId(7), {LocalId(id)}, LocalId(2), ChangeAction::Changed, ChangeKind::Messages};
}

// Throws, and so fails the test, when the event is a ChangesMissed notice or carries no id.
std::int64_t id_of(const ChangeEvent& event) {
    return std::get<StoreChange>(event).ids.at(0).value();
}

TEST(ChangeBroadcast, RecordsWithoutSubscriberAreLost) {
    ChangeBroadcaster changes;
    changes.publish(message_change(1));
    auto receiver = changes.subscribe();
    EXPECT_FALSE(receiver.try_next().has_value());
    changes.publish(message_change(2));
    auto event = receiver.try_next();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(id_of(*event), 2);
    EXPECT_FALSE(receiver.try_next().has_value());
}

TEST(ChangeBroadcast, LaggingReceiverLearnsHowManyItMissed) {
    ChangeBroadcaster changes;
    auto receiver = changes.subscribe();
    for (int i = 1; i <= 300; ++i) changes.publish(message_change(i));
    // The notice comes ahead of the surviving records and stands in for all the lost ones.
    auto missed = receiver.try_next();
    ASSERT_TRUE(missed.has_value());
    ASSERT_TRUE(std::holds_alternative<ChangesMissed>(*missed));
    // 300 publications less the 256 still held leaves 44 lost, so the first readable id is 45.
    EXPECT_EQ(std::get<ChangesMissed>(*missed).count, 44U);
    for (int i = 45; i <= 300; ++i) {
        auto event = receiver.try_next();
        ASSERT_TRUE(event.has_value()) << i;
        EXPECT_EQ(id_of(*event), i);
    }
    EXPECT_FALSE(receiver.try_next().has_value());
}

TEST(ChangeBroadcast, EverySubscriberGetsItsOwnCopyInOrder) {
    ChangeBroadcaster changes;
    auto first = changes.subscribe();
    auto second = changes.subscribe();
    changes.publish(StoreChange{std::nullopt, {LocalId(9)}, LocalId(2), ChangeAction::Changed, ChangeKind::Jobs});
    changes.publish(message_change(5));
    changes.publish(settings_change());
    // Reading everything through the first receiver must take nothing from the second.
    for (auto* receiver : {&first, &second}) {
        auto job = receiver->next();
        EXPECT_EQ(std::get<StoreChange>(job).kind, ChangeKind::Jobs);
        EXPECT_EQ(id_of(receiver->next()), 5);
        const auto settings = std::get<StoreChange>(receiver->next());
        EXPECT_EQ(settings.kind, ChangeKind::Settings);
        EXPECT_TRUE(settings.ids.empty());
        EXPECT_FALSE(settings.folder_id.has_value());
    }
}

TEST(ChangeBroadcast, DroppingAReceiverUnsubscribes) {
    ChangeBroadcaster changes;
    {
        auto receiver = changes.subscribe();
        EXPECT_EQ(changes.receiver_count(), 1U);
    }
    EXPECT_EQ(changes.receiver_count(), 0U);
    changes.publish(message_change(1));  // no receiver: dropped, no failure
}

TEST(ChangeBroadcast, WakeIsCalledOnceAfterTheNextPublication) {
    ChangeBroadcaster changes;
    auto receiver = changes.subscribe();
    int woken = 0;
    // Nothing is waiting yet, so the callback is kept until a publication and then used up: the
    // second publish finds none to call.
    receiver.notify_once([&] { ++woken; });
    EXPECT_EQ(woken, 0);
    changes.publish(message_change(1));
    changes.publish(message_change(2));
    EXPECT_EQ(woken, 1);
    receiver.notify_once([&] { ++woken; });  // an event is already waiting
    EXPECT_EQ(woken, 2);
}

TEST(ChangeBroadcast, BlockingReceiverWakesOnPublication) {
    ChangeBroadcaster changes;
    auto receiver = changes.subscribe();
    // The subscription exists before the thread starts, so the change arrives whether it is
    // published before or after next begins to wait.
    std::thread publisher([&] { changes.publish(message_change(3)); });
    EXPECT_EQ(id_of(receiver.next()), 3);
    publisher.join();
}

}  // namespace change_broadcast_test
}  // namespace quillpost::store
