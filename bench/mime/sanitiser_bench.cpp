// The display, compose and quoting sanitisers on hostile shapes of growing size. Each shape runs at several sizes
// so that the time per byte shows whether the work grows linearly with the input.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "quillpost/mime/compose_html.hpp"
#include "quillpost/mime/message_html.hpp"

namespace {

using quillpost::mime::mark_quoted_html;
using quillpost::mime::sanitize_compose_html;
using quillpost::mime::sanitize_message_html;

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

std::string comments(std::size_t bytes) {
    return repeated("<!--x-->", bytes);
}

std::string attributes(std::size_t bytes) {
    std::string out = "<div";
    for (std::size_t i = 0; out.size() < bytes; ++i) out += " a" + std::to_string(i) + "=1";
    return out + ">x</div>";
}

std::string deep_nesting(std::size_t bytes) {
    return repeated("<div><span><b>", bytes);
}

std::string line_breaks(std::size_t bytes) {
    return repeated("x<br>", bytes);
}

std::string paragraphs(std::size_t bytes) {
    return repeated("<p>", bytes);
}

std::string list_items(std::size_t bytes) {
    return repeated("<li>", bytes);
}

std::string nested_tables(std::size_t bytes) {
    return repeated("<table><tr><td>", bytes);
}

std::string styled_rules(std::size_t bytes) {
    return "<style>" + repeated("p.c{color:red}", bytes / 2) + "</style>" + repeated("<p class=c>x</p>", bytes / 2);
}

// End tags that close a formatting element with others still open above it: the parser reopens those others each
// time, so a naive reading nests a few levels deeper per repetition.
std::string misnested_formatting(std::size_t bytes) {
    return repeated("<a><b><i><u><s><em><strong>x</a>", bytes);
}

using Shape = std::string (*)(std::size_t);

void display(benchmark::State& state, Shape shape) {
    const std::string input = shape(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(sanitize_message_html(input, {}, {}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void compose(benchmark::State& state, Shape shape) {
    const std::string input = shape(static_cast<std::size_t>(state.range(0)));
    const std::vector<std::string> ids = {"a"};
    for (auto _ : state) benchmark::DoNotOptimize(sanitize_compose_html(input, ids));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void quoting(benchmark::State& state, Shape shape) {
    const std::string input = "<p>mine</p><blockquote data-quillpost-quoted=\"true\">" +
                              shape(static_cast<std::size_t>(state.range(0))) + "</blockquote>";
    const std::vector<std::string> ids = {"a"};
    for (auto _ : state) benchmark::DoNotOptimize(mark_quoted_html(input, ids));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// A whole draft body without quoted blocks, as every save of the draft cleans it.
void draft(benchmark::State& state, Shape shape) {
    const std::string input = shape(static_cast<std::size_t>(state.range(0)));
    const std::vector<std::string> ids = {"a"};
    for (auto _ : state) benchmark::DoNotOptimize(mark_quoted_html(input, ids));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void sizes(benchmark::internal::Benchmark* bench) {
    bench->RangeMultiplier(4)->Range(64 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
}

#define QUILLPOST_SHAPE(shape)                              \
    BENCHMARK_CAPTURE(display, shape, shape)->Apply(sizes); \
    BENCHMARK_CAPTURE(compose, shape, shape)->Apply(sizes); \
    BENCHMARK_CAPTURE(quoting, shape, shape)->Apply(sizes); \
    BENCHMARK_CAPTURE(draft, shape, shape)->Apply(sizes);

QUILLPOST_SHAPE(comments)
QUILLPOST_SHAPE(attributes)
QUILLPOST_SHAPE(deep_nesting)
QUILLPOST_SHAPE(line_breaks)
QUILLPOST_SHAPE(paragraphs)
QUILLPOST_SHAPE(list_items)
QUILLPOST_SHAPE(nested_tables)
QUILLPOST_SHAPE(styled_rules)
QUILLPOST_SHAPE(misnested_formatting)

}  // namespace
