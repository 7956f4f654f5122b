// The generated automation history: the user's workflows in the
// "automations" setting (names and webhook destinations) and their runs with
// step logs, written through the store's run queue as the host runs them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "bench/generator/seeded_random.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::bench {

// The webhook addresses and the key the generated "automations" setting
// holds. Nothing that reads the store may ever show them; tests look for
// them in everything a program prints or writes.
inline constexpr std::array<std::string_view, 3> kGeneratedAutomationSecrets{
    "https://hooks.slack.com/services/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",
    "https://discord.com/api/webhooks/1187700000000000001/gEnErAtEd-DiScOrD-tOkEn-5h2K",
    "sk-generated-relay-key-7Hq2Vw9Lx4Zr",
};

// The workflow names the setting gives; a run of any other workflow id (a
// workflow the user removed, the notes organizer) has no name there.
inline constexpr std::array<std::string_view, 4> kGeneratedWorkflowNames{
    "会議のまとめを送る", "要約からメールの下書き", "定期レポート", "手動で振り返り"};

// Writes the "automations" setting and, over the sessions already in the
// store, runs of every trigger: ended and enriched runs about single
// sessions, scheduled runs that find their period's sessions (in a loop),
// manual runs; most completed, some failed or timed out; trial, live,
// notes-organizer and removed-workflow runs beside them; and finally a few
// runs left waiting or running. Returns how many runs it wrote. Fails with
// the first write's error.
std::expected<std::int64_t, store::StoreWriteError> writeAutomationHistory(store::Store& store, SeededRandom& random);

}  // namespace nuvaro::bench
