// The application's side of the Dovecot end-to-end test: an IMAP account of the test Dovecot (the IMAP component's
// CTest fixture runs it) in a real Core, its folders and message headers brought in by one mail round of the sync
// engine, the account's live provider the signed-in IMAP provider, and the agent server with the real tools.
//
// The server gets, in its Inbox, a message with an attachment, the messages of the literal search cases and one
// message larger than the download admission limit, and a folder of its own holding one more message. Every subject
// carries a tag of this run, so the client's searches find this run's mail only; the mail and the folder are removed
// again when the host stops.
//
// Grants: "whole" reads the whole account with attachments; "inbox" reads the Inbox only. The ready line holds the
// account id, the tag and the server's own folder list (doveadm's).
//
// Usage: agents_e2e_core_host_dovecot <agent directory> <data folder> (QUILLPOST_E2E_TOKEN set)

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core_host.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/sync/mail_round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"

namespace {

using namespace quillpost;
using namespace quillpost::agents::e2e;
using contracts::JsonValue;

constexpr std::string_view kUser = "alice@example.test";
// One byte more than the largest body an agent may download.
constexpr std::size_t kOversized = 104'857'601;

std::string message(std::string_view tag, std::string_view subject, std::string_view body) {
    return "From: Dan <dan@example.org>\r\nTo: alice@example.test\r\nSubject: " + std::string(subject) + " " +
           std::string(tag) + "\r\nDate: Mon, 2 Nov 2026 10:00:00 +0000\r\nMessage-ID: <" + std::string(tag) + "-" +
           std::to_string(std::hash<std::string_view>{}(subject)) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(body) +
           "\r\n";
}

// Stores the message in the mailbox the way a delivery does, through doveadm.
void save(const imap::testing::DovecotPeer& dovecot, const std::filesystem::path& scratch, std::string_view mailbox,
          const std::string& raw) {
    const std::filesystem::path file = scratch / "message.eml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    }
    if (!dovecot.doveadm("save -u " + std::string(kUser) + " -m '" + std::string(mailbox) + "' < '" + file.string() +
                         "'")) {
        fail("doveadm save failed");
    }
    std::filesystem::remove(file);
}

// Text and an attachment of 3,000 bytes of a repeating pattern.
std::string message_with_attachment(std::string_view tag) {
    std::string bytes(3000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const std::string encoded = contracts::text::encode_base64(bytes);
    std::string out =
        "From: Dan <dan@example.org>\r\nTo: alice@example.test\r\nSubject: Budget zucchini " + std::string(tag) +
        "\r\nDate: Mon, 2 Nov 2026 10:00:00 +0000\r\nMessage-ID: <" + std::string(tag) +
        "-data@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "See attached. The courgette figures.\r\n--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n\r\n";
    for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
    return out + "--b--\r\n";
}

std::string oversized_message(std::string_view tag) {
    std::string out = message(tag, "Oversized scan", "");
    const std::string line(76, 'x');
    out.reserve(kOversized + 128);
    while (out.size() < kOversized) out += line + "\r\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: agents_e2e_core_host_dovecot <agent directory> <data folder>");
    const auto* dovecot = imap::testing::dovecot_peer();
    const auto* smtp = imap::testing::smtp_peer();
    if (dovecot == nullptr || smtp == nullptr) fail("no Dovecot: run through ctest, whose fixture starts it");
    const std::filesystem::path data = argv[2];
    std::filesystem::create_directories(data);

    const std::string tag = "qp" + std::to_string(::getpid()) + "t" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1'000'000);
    const std::string outside = "Agents" + tag;
    if (!dovecot->doveadm("mailbox create -u " + std::string(kUser) + " '" + outside + "'"))
        fail("the folder was not created");
    save(*dovecot, data, "INBOX", message_with_attachment(tag));
    // The literal search cases: each text is the subject, which the headers already bring into the index.
    for (const auto* subject : {"secret plans", "notes on subject:secret", "near alpha beta",
                                "alpha one two three four five six seven eight nine ten eleven twelve beta",
                                "she said \"hello\" twice", "results minus costs"}) {
        save(*dovecot, data, "INBOX", message(tag, subject, "Nothing else."));
    }
    save(*dovecot, data, "INBOX", oversized_message(tag));
    save(*dovecot, data, outside, message(tag, "Outside folder", "Kept elsewhere."));

    int status = 0;
    {
        CoreHost host(data / "core");
        core::Core& core = host.core();
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::Imap;
        settings.email = std::string(kUser);
        settings.display_name = "Alice";
        settings.colour = "#0078d4";
        settings.endpoints["imap_url"] = "imaps://localhost:" + std::to_string(dovecot->imaps_port);
        settings.endpoints["smtp_url"] = "smtps://localhost:" + std::to_string(smtp->smtps_port);
        auto account = store::create_account(*core.store(), settings, std::nullopt);
        if (!account) fail("the account was not stored");
        imap::ImapProviderOptions options;
        options.extra_trust_anchors_pem.push_back(dovecot->ca_pem);
        std::shared_ptr<contracts::AccountProvider> provider =
            imap::make_imap_provider(account->id, std::move(options));
        if (!provider->check_connection(imap::testing::alice(), settings, {})) fail("the sign-in failed");
        host.sync().connect(account->id, provider);

        // One mail round of the sync engine: the folder tree and every message by its headers, no body.
        auto round =
            host.run([&]() -> contracts::runtime::Awaitable<sync::SyncResult<std::vector<contracts::RemoteRef>>> {
                sync::StatusSender sender{sync::plain_status(account->id, sync::texts::kStateSyncing)};
                sync::StatusPublisher publisher{sender};
                sync::RoundState state;
                sync::RoundContext context{core.worker(), provider,
                                           account->id,   publisher,
                                           state,         sync::ProviderCallScope{core.runtime().pool, &core.timers()}};
                auto reconciling = sync::mail_reconcile_round(context);
                co_return co_await std::move(reconciling);
            });
        if (!round) fail("the mail round failed");

        auto folders = host.run([&] { return core::list_folders(core, account->id); });
        if (!folders) fail("the folders were not listed");
        std::optional<LocalId> inbox;
        for (const auto& folder : *folders) {
            if (folder.role == contracts::FolderRole::Inbox) inbox = folder.id;
        }
        if (!inbox) fail("no Inbox");
        const agents::Permissions read_with_attachments{true, false, false, false, true, false, false, false};
        host.serve(argv[1],
                   {{host_grant("whole", read_with_attachments, {account->id}), grant_token("whole")},
                    {host_grant("inbox", read_with_attachments, {account->id}, {*inbox}), grant_token("inbox")}});

        JsonValue::Array server_folders;
        std::istringstream listed(dovecot->doveadm_output("mailbox list -u " + std::string(kUser)));
        for (std::string line; std::getline(listed, line);) {
            if (!line.empty()) server_folders.emplace_back(line);
        }
        CoreHost::ready_until_input_ends(contracts::json::write_json(
            JsonValue(JsonValue::Object{{"account_id", JsonValue(account->id.to_string())},
                                        {"tag", JsonValue(tag)},
                                        {"outside", JsonValue(outside)},
                                        {"server_folders", JsonValue(std::move(server_folders))}})));
    }
    // The mailbox is shared with other peer tests: leave it as it was found.
    if (!dovecot->doveadm("expunge -u " + std::string(kUser) + " mailbox '" + outside + "' all")) status = 1;
    if (!dovecot->doveadm("mailbox delete -u " + std::string(kUser) + " '" + outside + "'")) status = 1;
    if (!dovecot->doveadm("expunge -u " + std::string(kUser) + " mailbox INBOX subject '" + tag + "'")) status = 1;
    return status;
}
