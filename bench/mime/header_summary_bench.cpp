// The summary a sync round reads from a new message's header section (as an IMAP server delivers it, with its
// trace fields): by the whole parse, and by parse_mime_summary, which reads such a section from its bytes.

#include <benchmark/benchmark.h>

#include <string>

#include "quillpost/mime/message.hpp"
#include "quillpost/mime/message_summary.hpp"

namespace {

const std::string& header_section() {
    static const std::string raw =
        "Return-Path: <ann@example.org>\r\nDelivered-To: bob@example.test\r\nReceived: from mx.example.org\r\n\tby "
        "mail.example.test with LMTP\r\n\tid 2Kf8LQJ3c2VmAQAAkSXV0w\r\n\t(envelope-from <ann@example.org>)\r\n\tfor "
        "<bob@example.test>; Tue, 3 Jan 2023 10:00:01 +0200\r\nFrom: Ann Example <ann@example.org>\r\nTo: Bob "
        "<bob@example.test>\r\nSubject: The minutes of Tuesday\r\nDate: Tue, 3 Jan 2023 10:00:00 +0200\r\n"
        "Message-ID: <minutes-1@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8; "
        "format=flowed\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    return raw;
}

quillpost::mime::RawBytes bytes() {
    return quillpost::mime::RawBytes(reinterpret_cast<const std::byte*>(header_section().data()),
                                     header_section().size());
}

void BM_HeaderSummaryByTheWholeParse(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = quillpost::mime::parse_mime_message(bytes(), {}, {});
        if (!parsed) state.SkipWithError("no message");
        benchmark::DoNotOptimize(parsed->summary);
    }
}
BENCHMARK(BM_HeaderSummaryByTheWholeParse);

void BM_HeaderSummary(benchmark::State& state) {
    for (auto _ : state) {
        auto summary = quillpost::mime::parse_mime_summary(bytes(), {}, {});
        if (!summary) state.SkipWithError("no message");
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(BM_HeaderSummary);

}  // namespace
