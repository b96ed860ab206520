// Parse throughput on a generated corpus of mixed messages: plain text, HTML newsletters, messages with
// attachments and nested multiparts, in about the proportions of a real mailbox.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "quillpost/mime/message.hpp"

namespace {

using namespace quillpost::mime;
using quillpost::contracts::MessageState;
using quillpost::contracts::RemoteRef;

// Draws `count` words from the list, some with non-ASCII letters. Every twelfth word is followed
// by CRLF instead of a space, so 30 words break after the 12th and the 24th. The text keeps its
// trailing separator. The generator is taken by reference, so successive calls go on with one
// sequence instead of repeating the same words.
std::string words(std::mt19937& random, std::size_t count) {
    static const char* kWords[] = {"meeting", "report",   "quarter", "numbers", "café",  "déjà",
                                   "budget",  "tomorrow", "please",  "review",  "draft", "Grüße"};
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The standard fixes the sequence of mt19937 but not how the library distributions map it,
        // so a plain modulo doesn't depend on the standard library in use.
        text += kWords[random() % std::size(kWords)];
        text += (i % 12 == 11) ? "\r\n" : " ";
    }
    return text;
}

// Random base64 text in lines of 76 characters, the longest that MIME allows. 76 is a multiple of
// 4, so a line is 19 whole groups or 57 bytes and needs no padding: 60 lines decode to 3420 bytes.
std::string base64_block(std::mt19937& random, std::size_t lines) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string block;
    for (std::size_t i = 0; i < lines; ++i) {
        for (int j = 0; j < 76; ++j) block += kAlphabet[random() % 64];
        block += "\r\n";
    }
    return block;
}

// Ends with the blank line that closes a header block, so a body can be appended directly. One
// recipient has a quoted name with a comma in it, which a plain split on commas would cut in two.
// The subject's six words stay on one line because words() first breaks after the twelfth; a count
// of 12 or more would put a CRLF into the field with no folding space after it.
std::string headers(std::mt19937& random, int index, std::string_view content_type) {
    return "Received: from mx" + std::to_string(index) +
           ".example.org by mail.example.net; Mon, 2 Jan 2023 "
           "10:00:00 +0000\r\nFrom: =?utf-8?q?J=C3=B6rg?= <joerg" +
           std::to_string(index) +
           "@example.de>\r\nTo: team@example.net, \"Ann, B.\" <ann@example.com>\r\nSubject: " + words(random, 6) +
           "\r\nDate: Mon, 2 Jan 2023 10:00:00 +0100\r\nMessage-ID: <m" + std::to_string(index) +
           "@example.de>\r\nMIME-Version: 1.0\r\nContent-Type: " + std::string(content_type) + "\r\n\r\n";
}

// Builds 200 messages, 50 of each shape, chosen by i % 4. The fixed seed gives every run of the
// benchmark the same bytes to parse, so its timings can be compared.
std::vector<std::string> corpus() {
    std::mt19937 random(42);
    std::vector<std::string> messages;
    for (int i = 0; i < 200; ++i) {
        switch (i % 4) {
            case 0:
                messages.push_back(headers(random, i, "text/plain; charset=utf-8") + words(random, 150));
                break;
            case 1:
                messages.push_back(headers(random, i, "multipart/alternative; boundary=alt") +
                                   "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + words(random, 200) +
                                   "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" +
                                   words(random, 200) + "</p><table><tr><td>" + words(random, 40) +
                                   "</td></tr></table></body></html>\r\n--alt--\r\n");
                break;
            case 2:
                // The =E9 is one ISO-8859-1 byte in quoted-printable, so the transfer encoding has
                // to be undone before the charset. The closing delimiter needs no CRLF in front of
                // it, since base64_block already ends its last line with one.
                messages.push_back(headers(random, i, "multipart/mixed; boundary=mix") +
                                   "--mix\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                                   "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9 " +
                                   words(random, 80) +
                                   "\r\n--mix\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
                                   "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                   base64_block(random, 400) + "--mix--\r\n");
                break;
            default:
                // The first outer part is itself a multipart, whose HTML refers to its image by
                // content id; the second is a whole message with its own headers. Adding 1000 to
                // the index keeps the two Message-IDs apart: message 3 embeds m1003.
                messages.push_back(
                    headers(random, i, "multipart/mixed; boundary=outer") +
                    "--outer\r\nContent-Type: multipart/related; boundary=rel\r\n\r\n--rel\r\nContent-Type: "
                    "text/html\r\n\r\n<p>" +
                    words(random, 120) +
                    "<img src=\"cid:img@x\"></p>\r\n--rel\r\nContent-Type: image/png\r\nContent-ID: "
                    "<img@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    base64_block(random, 60) + "--rel--\r\n--outer\r\nContent-Type: message/rfc822\r\n\r\n" +
                    headers(random, i + 1000, "text/plain") + words(random, 100) + "\r\n--outer--\r\n");
                break;
        }
    }
    return messages;
}

// The corpus is built and measured before the timed loop. One iteration parses all 200 messages,
// so the reported time is for the whole corpus and not for one message.
void BM_ParseMixedCorpus(benchmark::State& state) {
    const std::vector<std::string> messages = corpus();
    std::size_t bytes = 0;
    for (const std::string& message : messages) bytes += message.size();
    for (auto _ : state) {
        for (const std::string& message : messages) {
            auto parsed = parse_mime_message(as_raw(message), RemoteRef{}, MessageState{});
            // Makes the result count as used; without this the optimiser could drop work whose
            // result nobody reads.
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseMixedCorpus)->Unit(benchmark::kMillisecond);

// An HTML-only message whose body nests the given number of div elements: the text body is its HTML converted to
// text. The HTML parser's scope checks look through every open element for each block start tag, so the time
// grows with the square of the depth.
void BM_ParseNestedHtml(benchmark::State& state) {
    std::string raw = "From: a@example.com\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
    // The elements are never closed, so all of them are still open when the text is reached and
    // the depth equals the argument.
    for (std::int64_t i = 0; i < state.range(0); ++i) raw += "<div>";
    raw += "deep\r\n";
    for (auto _ : state) {
        auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
        benchmark::DoNotOptimize(parsed);
    }
    // Complexity() fits its growth curve against this N, so it must be the quantity that the
    // argument scales.
    state.SetComplexityN(state.range(0));
}
// Range takes both ends and the powers of the multiplier between them: 1250, 2048, 4096, 8192,
// 16384 and 20000.
BENCHMARK(BM_ParseNestedHtml)->RangeMultiplier(2)->Range(1250, 20000)->Unit(benchmark::kMillisecond)->Complexity();

// Multiparts nested the given number of levels. The MIME parser stops building parts at a fixed depth and checks
// every line against each open boundary.
void BM_ParseNestedMultipart(benchmark::State& state) {
    const std::int64_t depth = state.range(0);
    std::string raw = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // Each level is announced inside the one before. For depth 3 the header opens b0, the loop
    // writes --b0 declaring b1 and --b1 declaring b2, and the text part then follows --b2.
    for (std::int64_t i = 1; i < depth; ++i) {
        raw += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
               "\r\n\r\n";
    }
    raw += "--b" + std::to_string(depth - 1) + "\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
    // Closes from the innermost boundary outwards. The index must be signed, because the loop ends
    // only when it falls below zero.
    for (std::int64_t i = depth - 1; i >= 0; --i) raw += "--b" + std::to_string(i) + "--\r\n";
    for (auto _ : state) {
        auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
        benchmark::DoNotOptimize(parsed);
    }
    state.SetComplexityN(depth);
}
BENCHMARK(BM_ParseNestedMultipart)->RangeMultiplier(2)->Range(1250, 20000)->Unit(benchmark::kMillisecond)->Complexity();

// An HTML-only message of about the given size in bytes, shaped like a long newsletter: the text body is its HTML
// converted to text.
std::string html_only_message(std::size_t size) {
    std::mt19937 random(7);
    std::string raw =
        "From: news@example.com\r\nSubject: Weekly\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<html><body><table>";
    // Adds whole rows until the size is reached, so the message runs over the request by at most
    // one row and the closing tags.
    while (raw.size() < size) {
        raw += "<tr><td class=\"c\"><p style=\"margin:0\">" + words(random, 30) + "<a href=\"https://example.com/\">" +
               words(random, 3) + "</a></p></td><td><img src=\"https://example.com/i.png\" width=\"10\"></td></tr>\r\n";
    }
    return raw + "</table></body></html>\r\n";
}

void BM_ParseHtmlOnly(benchmark::State& state) {
    const std::string raw = html_only_message(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
        benchmark::DoNotOptimize(parsed);
    }
    // Throughput counts the real length of the message, while the curve below is fitted against
    // the requested size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseHtmlOnly)->RangeMultiplier(4)->Range(1 << 20, 16 << 20)->Unit(benchmark::kMillisecond)->Complexity();

// A flat multipart/mixed of the given number of small parts, every fourth a named attachment.
std::string many_parts_message(std::int64_t count) {
    std::string raw = "From: a@example.com\r\nSubject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (std::int64_t i = 0; i < count; ++i) {
        // Indices 3, 7, 11 and so on become attachments, so 6250 parts hold 1562 of them.
        if (i % 4 == 3) {
            raw += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"f" +
                   std::to_string(i) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgc=\r\n";
        } else {
            raw += "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\npart " + std::to_string(i) + "\r\n";
        }
    }
    return raw + "--b--\r\n";
}

// What a message view asks of one message: its summary and bodies, the first attachments and its invitations.
void BM_ReadManyPartsThreeReaders(benchmark::State& state) {
    // The message and ids have to match those of BM_ReadManyPartsOneParse, or the two timings
    // can't be compared.
    const std::string raw = many_parts_message(state.range(0));
    // Counted from one, these are the parts at indices 3, 7 and 11, the first three attachments of
    // the message.
    const std::vector<std::string> ids{"4", "8", "12"};
    for (auto _ : state) {
        auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
        auto parts = list_mime_attachments(as_raw(raw), ids, kMessageContentLimit);
        auto calendars = extract_calendar_attachments(as_raw(raw));
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(parts);
        benchmark::DoNotOptimize(calendars);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadManyPartsThreeReaders)
    ->RangeMultiplier(4)
    ->Range(6250, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The same three answers from one parse.
void BM_ReadManyPartsOneParse(benchmark::State& state) {
    const std::string raw = many_parts_message(state.range(0));
    const std::vector<std::string> ids{"4", "8", "12"};
    for (auto _ : state) {
        // The parse stays inside the loop so that its cost is counted once per iteration, shared
        // by the three reads that follow.
        auto message = MimeMessage::parse(as_raw(raw));
        auto parsed = message->read(RemoteRef{}, MessageState{});
        auto parts = message->attachments(ids, kMessageContentLimit);
        auto calendars = message->calendars();
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(parts);
        benchmark::DoNotOptimize(calendars);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadManyPartsOneParse)
    ->RangeMultiplier(4)
    ->Range(6250, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// A forwarded message of the given number of lines, many of which look like delimiters of the outer boundary:
// finding where the embedded message ends reads every line once.
void BM_ReadForwardedMessage(benchmark::State& state) {
    std::string raw =
        "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=sep\r\n\r\n--sep\r\n\r\nsee below\r\n"
        "--sep\r\nContent-Type: message/rfc822\r\n\r\nFrom: b@example.com\r\nSubject: inner\r\n\r\n";
    // Even indices give lines that begin with --sep but run on into other letters, so the first
    // five characters alone don't tell them from the real delimiter; odd indices give ordinary
    // text.
    for (std::int64_t i = 0; i < state.range(0); ++i)
        raw += i % 2 == 0 ? "--separately yours\r\n" : "a line of text\r\n";
    raw += "--sep--\r\n";
    for (auto _ : state) {
        // Part 2 is the embedded message; part 1 is the short note before it, which has no header
        // fields of its own.
        auto part = read_mime_part(as_raw(raw), "2");
        benchmark::DoNotOptimize(part);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadForwardedMessage)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Header fields of the given number of adjacent encoded words, which are decoded as one run.
void BM_ReadEncodedWordRuns(benchmark::State& state) {
    // Hides the words() helper inside this function. Each encoded word ends with CRLF and a space,
    // which folds the field onto a new line; whitespace between adjacent encoded words isn't part
    // of the decoded text.
    std::string words;
    for (std::int64_t i = 0; i < state.range(0); ++i) words += "=?UTF-8?B?w6k=?=\r\n ";
    // The run appears three times, in the sender's name, the subject and the file name, so an
    // argument of 1024 means 3072 encoded words in the message.
    std::string raw = "From: " + words + "<a@example.com>\r\nSubject: " + words +
                      "\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"" + words +
                      "\"\r\n\r\nbody\r\n";
    for (auto _ : state) {
        auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
        benchmark::DoNotOptimize(parsed);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadEncodedWordRuns)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// A Subject of many short plain words, the given number of bytes long: read in time and memory linear in its length.
void BM_ReadSubjectOfManyWords(benchmark::State& state) {
    std::string subject;
    while (subject.size() < static_cast<std::size_t>(state.range(0))) subject += "word ";
    // The subject is one unfolded line. It grows by five bytes at a time and can pass the
    // requested size by up to four: 1048576 gives 1048580.
    const std::string raw = "From: a@example.com\r\nSubject: " + subject + "\r\n\r\nbody\r\n";
    for (auto _ : state) {
        auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadSubjectOfManyWords)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
