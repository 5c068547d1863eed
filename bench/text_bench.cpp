// Search folding, lower case and the text of markup over 20 MB of notes' text.
//
// Build and run: see bench/README.md.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/base/text_fold.hpp"
#include "core/commands/store/note_text.hpp"

namespace {

constexpr std::size_t kTextBytes = 20 * 1000 * 1000;

// Vietnamese and English sentences mixed, as notes hold them: about half the bytes ASCII.
std::string mixed_text(bool as_markup) {
  // Bytes outside ASCII take two or three bytes each in UTF-8, so the size limit below counts
  // bytes and not letters.
  static const char* const kSentences[] = {
      "Hôm nay họp nhóm về kế hoạch quý, cần chuẩn bị báo cáo và số liệu. ",
      "ĐÀ NẴNG, HUẾ VÀ HỘI AN: LỊCH TRÌNH BA NGÀY CHO CẢ GIA ĐÌNH. ",
      "Meeting notes: the draft v2 is due on Friday, ask Anna about the budget. ",
      "Mua sữa, đặt vé tàu, gọi điện cho mẹ trước thứ Hai. ",
      "TODO: Review pull request #42 and update the README before release. ",
      "Thành công không phải là đích đến, mà là hành trình. ",
      "for (int i = 0; i < n; ++i) { sum += a[i]; } ",
  };
  // The last pair has an empty opening half, since a line break has no closing tag; it puts the
  // break after the sentence.
  static const char* const kTags[][2] = {{"<p>", "</p>"}, {"<b>", "</b>"}, {"<li>", "</li>"}, {"", "<br>"}};
  // A fixed seed gives the same text on every run of one build, so timings can be compared.
  std::mt19937 random(42);
  std::uniform_int_distribution<std::size_t> sentence(0, std::size(kSentences) - 1);
  std::uniform_int_distribution<std::size_t> tag(0, std::size(kTags) - 1);
  std::string text;
  // The loop can pass the limit by one sentence with its tags; the 256 spare bytes take that
  // without a reallocation.
  text.reserve(kTextBytes + 256);
  while (text.size() < kTextBytes) {
    // Drawn for plain text too, so both kinds take the same sentences in the same order.
    const auto& wrap = kTags[tag(random)];
    if (as_markup) text += wrap[0];
    text += kSentences[sentence(random)];
    if (as_markup) text += wrap[1];
  }
  return text;
}

template <class F>
void run(benchmark::State& state, const std::string& input, F&& f) {
  // Without DoNotOptimize the compiler could drop a result that nobody reads, and the work with
  // it.
  for (auto _ : state) benchmark::DoNotOptimize(f(input));
  // Input bytes are counted, not output bytes, so the reported rate is per byte read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_FoldForSearch(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count.
  static const std::string text = mixed_text(false);
  tovalnex::fold_for_search("the table is built before the clock starts");
  run(state, text, [](const std::string& s) { return tovalnex::fold_for_search(s); });
}
BENCHMARK(BM_FoldForSearch)->Unit(benchmark::kMillisecond);

// Builds its text from the same seed as the folding benchmark, so the two rates are for identical
// input.
void BM_LowerCase(benchmark::State& state) {
  static const std::string text = mixed_text(false);
  tovalnex::lower_case("the table is built before the clock starts");
  run(state, text, [](const std::string& s) { return tovalnex::lower_case(s); });
}
BENCHMARK(BM_LowerCase)->Unit(benchmark::kMillisecond);

void BM_TextOfMarkup(benchmark::State& state) {
  static const std::string markup = mixed_text(true);
  run(state, markup, [](const std::string& s) { return tovalnex::text_of_markup(s); });
}
BENCHMARK(BM_TextOfMarkup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
