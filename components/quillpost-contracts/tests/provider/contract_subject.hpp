#pragma once
// What the shared table of provider behaviours (contract_behaviours.hpp) needs of the provider it runs on: a
// ContractSubject builds the provider and seeds it beside the contract. Its account holds at least an Inbox, a
// Drafts, a Trash and an Archive folder, a writable calendar and an address book, and its clock (where it reads
// one) stands at 2026-01-01T00:00:00Z. The messages and events built here are complete and well formed, so that a
// provider that parses what it stores takes them.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider/defaults.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts::testing {

// A provider under test and what the behaviours need to arrange beside the contract.
class ContractSubject {
  public:
    virtual ~ContractSubject() = default;
    virtual AccountProvider& provider() = 0;
    virtual LocalId account() const = 0;
    virtual RemoteRef folder(FolderRole role) = 0;
    // Puts a message into the folder the way the account's own data arrives, not through the operation under test.
    virtual RemoteRef add_message(const RemoteRef& folder, std::string mime, DateTime received_at) = 0;
    // The remote ids of the messages the folder holds now, in any order.
    virtual std::vector<std::string> messages_in(const RemoteRef& folder) = 0;
    virtual RemoteRef calendar() = 0;
    virtual RemoteRef address_book() = 0;
};

// Builds a fresh subject for each test; the name ends the test names of the instantiation.
struct SubjectFactory {
    std::string name;
    std::function<std::unique_ptr<ContractSubject>()> make;

    friend void PrintTo(const SubjectFactory& factory, std::ostream* out) { *out << factory.name; }
};

// Real-looking messages: headers as mail clients write them, folded and encoded where they would be.
inline std::string contract_message(std::string_view subject, std::string_view id, std::string_view body) {
    std::string m;
    m += "Return-Path: <maria.lind@example.org>\r\n";
    m += "Received: from mail.example.org (mail.example.org [192.0.2.25])\r\n\tby mx.example.net with ESMTPS id 4Bq9";
    m += id;
    m += "\r\n\tfor <jonas@example.net>; Tue, 30 Dec 2025 09:14:07 +0100\r\n";
    m += "From: =?UTF-8?Q?Maria_Lind=C3=A9n?= <maria.lind@example.org>\r\n";
    m += "To: Jonas Berg <jonas@example.net>\r\n";
    m += "Subject: ";
    m += subject;
    m += "\r\nDate: Tue, 30 Dec 2025 09:14:02 +0100\r\n";
    m += "Message-ID: <";
    m += id;
    m += "@mail.example.org>\r\nMIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    m += body;
    m += "\r\n";
    return m;
}

inline std::string contract_event(std::string_view uid, std::string_view summary) {
    std::string e = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp//Planner 4.2//EN\r\nBEGIN:VEVENT\r\nUID:";
    e += uid;
    e += "\r\nDTSTAMP:20251215T080000Z\r\nDTSTART:20260105T090000Z\r\nDTEND:20260105T100000Z\r\nSUMMARY:";
    e += summary;
    e += "\r\nLOCATION:Room 4.12\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    return e;
}

// The window of a week around the event above.
inline DateRange contract_event_window() {
    return DateRange{DateTime::from_unix(1'767'225'600), DateTime::from_unix(1'767'830'400)};  // Jan 1 to Jan 8
}

}  // namespace quillpost::contracts::testing
