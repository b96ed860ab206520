// The text a downloaded body is indexed with, read from a plain text message of about 2 KB (the shape of most of a
// synchronised mailbox's plain mail): by the whole parse, and from the bytes alone as the body cache now reads it.

#include <benchmark/benchmark.h>

#include <string>

#include "quillpost/mime/message.hpp"

namespace {

std::string plain_message() {
    std::string raw =
        "Return-Path: <ann@example.org>\r\nReceived: from mx.example.org by mail.example.test; Tue, 3 Jan 2023 "
        "10:00:00 +0200\r\nFrom: Ann Example <ann@example.org>\r\nTo: Bob <bob@example.test>\r\nSubject: The "
        "minutes of Tuesday\r\nDate: Tue, 3 Jan 2023 10:00:00 +0200\r\nMessage-ID: <minutes-1@example.org>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8; format=flowed\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n";
    for (int i = 0; i < 25; ++i) raw += "We agreed to meet again next week and to send the caf\xc3\xa9 bill on.\r\n";
    return raw;
}

const std::string& message() {
    static const std::string raw = plain_message();
    return raw;
}

quillpost::mime::RawBytes bytes() {
    return quillpost::mime::RawBytes(reinterpret_cast<const std::byte*>(message().data()), message().size());
}

void BM_PlainBodyTextByTheWholeParse(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = quillpost::mime::MimeMessage::parse(bytes());
        if (!parsed) state.SkipWithError("no message");
        benchmark::DoNotOptimize(parsed->read_body_text());
    }
}
BENCHMARK(BM_PlainBodyTextByTheWholeParse);

void BM_PlainBodyTextFromTheBytes(benchmark::State& state) {
    for (auto _ : state) {
        auto body = quillpost::mime::read_plain_body_text(bytes());
        if (!body) state.SkipWithError("declined");
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_PlainBodyTextFromTheBytes);

}  // namespace
