// End-to-end encryption's costs: the unlock (Argon2id at the floor parameters), sealing a whole
// message's notes and opening a whole pull, re-wrapping the data key. bench/README.md has figures.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/commands/crypto/data_key.hpp"
#include "core/commands/store/note.hpp"
#include "core/commands/sync/sealed_notes.hpp"

namespace tovalnex {
namespace {

// Notes of about 2.5 KB of Vietnamese text each, as in the sync benchmark.
std::vector<Note> sample_notes(std::size_t count) {
  std::vector<Note> notes(count);
  std::string words;
  while (words.size() < 2400) words += "Ghi chú về cuộc họp sáng thứ hai, việc cần làm trong tuần. ";
  for (std::size_t i = 0; i < count; ++i) {
    Note& note = notes[i];
    note.id = "note-" + std::to_string(i);
    note.title = "Ghi chú số " + std::to_string(i);
    note.content = "<p>" + words + "</p>";
    note.note_type = "text";
    note.created_at = "2026-01-01T00:00:00+00:00";
    note.updated_at = "2026-03-01T10:00:00.123+00:00";
  }
  return notes;
}

std::vector<NoteRef> refs_of(const std::vector<Note>& notes) {
  std::vector<NoteRef> refs;
  refs.reserve(notes.size());
  for (const Note& note : notes) refs.push_back(ref_of(note));
  return refs;
}

void BM_UnlockDerivation(benchmark::State& state) {
  const crypto::KdfParams params = crypto::fresh_kdf_params();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::derive_passphrase_key("mây trắng bay qua đồi", params));
}
BENCHMARK(BM_UnlockDerivation)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SealMessage(benchmark::State& state) {
  const auto notes = sample_notes(static_cast<std::size_t>(state.range(0)));
  const auto refs = refs_of(notes);
  const std::string key = crypto::fresh_data_key();
  for (auto _ : state) benchmark::DoNotOptimize(sealed_copies(refs, key, "2026-03-01 10:00:00"));
}
BENCHMARK(BM_SealMessage)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OpenPull(benchmark::State& state) {
  const auto notes = sample_notes(static_cast<std::size_t>(state.range(0)));
  const std::string key = crypto::fresh_data_key();
  std::vector<Note> sealed = sealed_copies(refs_of(notes), key, "2026-03-01 10:00:00");
  // As pulled: the server's stamp of the second.
  for (Note& note : sealed) note.updated_at = "2026-03-01T10:00:00+00:00";
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Note> pulled = sealed;
    state.ResumeTiming();
    benchmark::DoNotOptimize(open_pulled(pulled, key, "2026-03-01T10:00:00+00:00"));
  }
}
BENCHMARK(BM_OpenPull)->Arg(10000)->Unit(benchmark::kMillisecond);

// A passphrase change once both derivations are done: the new wrapping and its parameters.
void BM_RewrapDataKey(benchmark::State& state) {
  const std::string data_key = crypto::fresh_data_key();
  const std::string wrapping = crypto::fresh_data_key();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::wrap_data_key(data_key, wrapping, "passphrase"));
    benchmark::DoNotOptimize(crypto::fresh_kdf_params().to_json().dump());
  }
}
BENCHMARK(BM_RewrapDataKey)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovalnex

BENCHMARK_MAIN();
