// Exchange: reading a 128 MiB SOAP answer (time and peak RSS), folding 100,000 sync changes, decoding a 50 MB
// MimeContent, and requests per second on one kept connection against the tests' fake server.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "item_readers.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "requests.hpp"
#include "session.hpp"
#include "sync_changes.hpp"
#include "xml.hpp"
#ifdef QUILLPOST_EWS_FAKE
#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "items.hpp"
#endif

namespace {

using namespace quillpost;

long peak_kib() {
    // ru_maxrss is the high-water mark of the whole process, in KiB on Linux. It never falls, so
    // whatever ran earlier in the program counts too.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A FindItem answer of messages whose subjects fill it to just under 128 MiB (about 300,000 elements).
std::string big_answer() {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><m:FindItemResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
        "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
        "<m:FindItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
        "<m:RootFolder IncludesLastItemInRange=\"true\"><t:Items>";
    const std::string subject(1150, 'x');
    const std::string tail = "</t:Items></m:RootFolder></m:FindItemResponseMessage></m:ResponseMessages>"
                             "</m:FindItemResponse></s:Body></s:Envelope>";
    // A message takes about 1,270 bytes, so the 1,400 held back leave room for one more, and with
    // the tail counted in the answer stays below kMaxResponseBytes. The &amp; gives the parser an
    // entity to decode in each subject.
    for (int i = 0; out.size() + tail.size() + 1400 < ews::kMaxResponseBytes; ++i)
        out += "<t:Message><t:ItemId Id=\"AAMkAGI2TG93AAA" + std::to_string(i) +
               "=\" ChangeKey=\"CQAAABYAAAC\"/><t:Subject>" + subject + " &amp; " + std::to_string(i) +
               "</t:Subject></t:Message>";
    return out + tail;
}

void BM_ParseSoapAnswer128MiB(benchmark::State& state) {
    const std::string answer = big_answer();
    std::size_t items = 0;
    for (auto _ : state) {
        // The transport hands its body over; the copy that stands for it is not timed.
        state.PauseTiming();
        std::string body = answer;
        state.ResumeTiming();
        auto envelope = ews::parse_soap_response(std::move(body));
        if (!envelope) state.SkipWithError("parse failed");
        items = ews::xml_find_descendants(*envelope, "Message").size();
        benchmark::DoNotOptimize(envelope);
    }
    // Counted from answer, since body has been moved from by then.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
    state.counters["items"] = static_cast<double>(items);
    // This peak includes the benchmark's own copy of the answer, which stays alive beside the one
    // being parsed.
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_ParseSoapAnswer128MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 changes over 60,000 distinct items in pages of 512, as a long first sync with edits meanwhile.
void BM_FoldSyncChanges100k(benchmark::State& state) {
    std::vector<std::vector<ews::ItemChange>> pages;
    std::vector<ews::ItemChange> page;
    for (int i = 0; i < 100'000; ++i) {
        // The first 60,000 changes bring in the items in order; the other 40,000 return to earlier
        // ones in scattered order: change 60,000 goes to item 0 and change 60,001 to item 7,919.
        // The multiplier shares no factor with 60,000, so no item is returned to twice. The
        // largest product, about 792 million, fits an int.
        const int item = i < 60'000 ? i : (i * 7919) % 60'000;
        // Changes 49, 99, 149 and so on are deletions, 2,000 in total.
        const auto kind = i % 50 == 49 ? ews::ItemChange::Kind::Delete : ews::ItemChange::Kind::Upsert;
        page.push_back({kind, "AAMkAGI2TG93AAA" + std::to_string(item) + "=", std::string("CQAAABYAAAC")});
        // The comma keeps both steps under the if; clear brings the moved-from vector back to a
        // known empty state. This makes 195 full pages, and the 160 changes left over go in as the
        // last page below.
        if (page.size() == 512) pages.push_back(std::move(page)), page.clear();
    }
    pages.push_back(std::move(page));
    for (auto _ : state) {
        // finish is called on an rvalue and uses the fold up, so each iteration needs a new one.
        // The pages are read by const reference and serve again.
        ews::SyncFold fold;
        for (const auto& p : pages) fold.add_changes(p);
        auto result = std::move(fold).finish("{}");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_FoldSyncChanges100k)->Unit(benchmark::kMillisecond);

void BM_DecodeMimeContent50MB(benchmark::State& state) {
    std::string bytes(50'000'000, '\0');
    // The multiplier is odd, so each run of 256 bytes holds every byte value once; byte 2, for
    // example, is 262 & 0xFF = 6.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) & 0xFF);
    const std::string encoded = contracts::text::encode_base64(bytes);
    ews::EwsElement item;
    item.name = "Message";
    ews::EwsElement mime;
    mime.namespace_uri = std::string(ews::kTypesNamespace);
    mime.name = "MimeContent";
    // Exchange breaks the text into lines of 76 characters.
    for (std::size_t at = 0; at < encoded.size(); at += 76) mime.text.append(encoded, at, 76).append("\r\n");
    item.children.push_back(std::move(mime));
    for (auto _ : state) {
        auto decoded = ews::ews_item_mime_content(item);
        if (!decoded || decoded->size() != bytes.size()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoded);
    }
    // The rate counts decoded bytes, not the longer base64 text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeMimeContent50MB)->Unit(benchmark::kMillisecond);

#ifdef QUILLPOST_EWS_FAKE
// One FindItem of 10 ids after another on the account's one kept connection (TLS and NTLM done once).
void BM_RequestsPerSecondOneConnection(benchmark::State& state) {
    // Argument 0 runs with Basic and 1 with NTLM, each against a fake server of its own.
    const auto auth = state.range(0) == 0 ? ews::testing::FakeAuth::Basic : ews::testing::FakeAuth::Ntlm;
    ews::testing::FakeEwsServer server(auth, "CONTOSO\\alice", "S3cret!pass");
    const auto inbox = server.folder_id("inbox");
    for (int i = 0; i < 10; ++i) server.add_item(inbox, "M");
    ews::EwsProviderOptions options;
    options.extra_ca_pem = server.ca_pem();
    ews::EwsProvider provider(contracts::LocalId{1}, options);
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = "alice@contoso.example";
    settings.endpoints["ews_url"] = server.url();
    // The name and password must equal those the fake was made with. Signing in happens before the
    // loop, so it is not in the request rate.
    if (!provider.check_connection(contracts::CredentialsPassword{"CONTOSO\\alice", "S3cret!pass"}, settings, {}))
        state.SkipWithError("sign-in failed");
    auto connection = *provider.ews_session_read();
    for (auto _ : state) {
        auto page = ews::ews_find_items(connection->transport, inbox, {}, 0, 10, {});
        if (!page) state.SkipWithError("request failed");
    }
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
    // Reported beside the rate to show whether the requests really shared a connection: a number
    // that grows with the iterations would mean reconnecting.
    state.counters["connections"] = static_cast<double>(server.connections());
}
BENCHMARK(BM_RequestsPerSecondOneConnection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
#endif

}  // namespace
