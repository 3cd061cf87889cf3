// The bridge log route's own work per call, without the network: reading a typical 0.8 KB entry,
// deriving its record, and (for scale) the store's encoding of that record.
#include <benchmark/benchmark.h>

#include "bridge/bodies.hpp"
#include "bridge/log_fields.hpp"
#include "db/internal/record_codec.hpp"
#include "util/text.hpp"

namespace {

using namespace zeve;

// The adjacent raw literals join into one JSON text with nothing added between them, so a space
// that belongs to the message must stay inside its piece, as after "everyone".
const std::string kBody =
    R"({"serverId":"gmod-bench-1","addon":"bench-bridge/1.0","module":"","ts":1718000000,)"
    R"("extra":{"message":"[1042] the player spawned a prop near spawn and said hello to everyone )"
    R"(while holding crowbar round started vote the player spawned a prop near spawn and said )"
    R"(hello to everyone while holding crowbar round started vote the player spawned a prop near )"
    R"(spawn and said hello","level":"info","category":"Chat","module":"general",)"
    R"("steamId":"STEAM_0:1:523412","name":"Player412","weapon":"weapon_smg1",)"
    R"("pos":[-1234.56,1734.21,88.5],"health":57},)"
    R"("meta":{"source":"wrk","map":"gm_construct","tick":68772}})";

void BM_ReadLogEntry(benchmark::State& state) {
  for (auto _ : state) {
    auto in = bridge::ReadBridgeLogEntry(kBody);
    benchmark::DoNotOptimize(in);
  }
  // Iterations times the body's length, so the report shows how many bytes of JSON are read per
  // second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody.size()));
}
BENCHMARK(BM_ReadLogEntry);

void BM_BuildServerLog(benchmark::State& state) {
  // Read once before the loop, so the timing covers building the record but not parsing; each
  // iteration builds from the same entry.
  auto in = bridge::ReadBridgeLogEntry(kBody);
  const Time now = Time::NowUTC();
  for (auto _ : state) {
    auto log = bridge::BuildServerLog(*in, "gmod-bench-1", now);
    benchmark::DoNotOptimize(log);
  }
}
BENCHMARK(BM_BuildServerLog);

void BM_ReadBuildAndEncode(benchmark::State& state) {
  // One time serves every iteration, which keeps the clock call out of the measurement.
  const Time now = Time::NowUTC();
  for (auto _ : state) {
    auto in = bridge::ReadBridgeLogEntry(kBody);
    // Normalizing the server id is timed here, whereas BM_BuildServerLog passes a ready literal,
    // so this total is more than reading, building and encoding added up.
    auto log = bridge::BuildServerLog(*in, text::NormalizeServerId(in->serverId), now);
    auto value = db::EncodeServerLog(*log);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ReadBuildAndEncode);

}  // namespace

BENCHMARK_MAIN();
