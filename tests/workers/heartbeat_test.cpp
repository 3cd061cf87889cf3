// The heartbeat worker against a fake backend on a loopback port: the signed body, token
// rotation (asked for and handed over), and how rejected or failed heartbeats are reported.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <memory>
#include <thread>

#include "config/instance_state.hpp"
#include "edge_api/zeve_auth.hpp"
#include "net/http_client.hpp"
#include "net/server.hpp"
#include "support/fake_backend.hpp"
#include "support/link_support.hpp"
#include "support/temp_dir.hpp"
#include "workers/diagnosis.hpp"
#include "workers/heartbeat.hpp"

namespace zeve::linktest {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testsupport::PathExists;
using testsupport::ReadTextFile;
using testsupport::TempDir;

constexpr const char* kHeartbeatPath = "/v1/zeve/heartbeat";
// The wall clock stands still, so the timestamp in the body and the registration time in the state
// file can be compared exactly.
constexpr int64_t kNow = 1700000000;

// Gives each test its own directory, backend, keys and configuration. Tests adjust cfg_ and only
// then call worker(), since some settings are read when the worker is created.
class Heartbeat : public ::testing::Test {
 protected:
  Heartbeat() {
    cfg_ = LoadTestConfig(dir_, backend_.BaseURL(), "    id: inst-1\n");
    // Each test starts with tok-1 as the current token and no previous one, so any rotation shows
    // in both halves of the pair.
    cfg_.Instance.Tokens.Store({"tok-1", ""});
    LoadKeys(keys_, cfg_);
  }

  // A worker on a clock the test moves (steady) and a fixed wall clock.
  std::unique_ptr<workers::HeartbeatWorker> worker() {
    // The callbacks capture the fixture: the steady clock reads elapsed_ at each call, so a test
    // can move time after creating the worker, and console lines collect in console_. The worker
    // must therefore not outlive the fixture.
    workers::HeartbeatOptions options;
    options.steadyNow = [this] { return std::chrono::steady_clock::time_point(elapsed_); };
    options.wallNow = [] { return Time{kNow, 0, 0}; };
    options.consoleLog = [this](std::string_view line) { console_.emplace_back(line); };
    return workers::NewHeartbeatWorker(cfg_, keys_, logger_, options);
  }

  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (auto& call : backend_.CallsTo(kHeartbeatPath)) out.push_back(call.body);
    return out;
  }
  // Looks at the latest heartbeat. It is also false when none was sent, so a false result alone
  // does not prove that a request went out.
  bool lastAskedRotation() const {
    auto all = bodies();
    return !all.empty() && all.back().find(R"("rotateZeveToken":true)") != std::string::npos;
  }
  std::string logs() const { return ReadLogs(dir_.Join("logs")); }
  std::string statePath() const { return dir_.Join("data/instance.json"); }

  // Must stay above logger_, whose initializer takes its path from here. Members are destroyed in
  // reverse order, so the directory also outlives the logger.
  TempDir dir_;
  FakeBackend backend_;
  config::Config cfg_;
  crypto::KeyPair keys_;
  logs::Logger logger_{dir_.Join("logs")};
  // The starting point is arbitrary: uptime and the rotation period are measured from the worker's
  // creation, not from zero.
  std::chrono::steady_clock::duration elapsed_{hours(1000)};
  std::vector<std::string> console_;
};

struct BodyCase {
  const char* name;
  const char* zeveUrl;
  int64_t zevePort;
  const char* metrics;  // the expected "metrics" object
};

// Joins the fixture with a parameter, so that each case runs with a fresh backend and
// configuration.
class HeartbeatBody : public Heartbeat, public ::testing::WithParamInterface<BodyCase> {};

// Compares the whole body as text rather than parsed JSON, because key order and spacing are part
// of what is signed.
TEST_P(HeartbeatBody, IsSortedCompactAndSignedOverTheExactBytes) {
  cfg_.Instance.ZeveURL = GetParam().zeveUrl;
  cfg_.Instance.ZevePort = GetParam().zevePort;
  auto w = worker();
  // 2999 ms after creation must be reported as 2 seconds, not rounded to 3.
  elapsed_ += std::chrono::milliseconds(2999);  // uptime drops the fraction
  w->sendHeartbeat();

  auto calls = backend_.CallsTo(kHeartbeatPath);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].contentType, "application/json");
  // The heartbeat is authenticated by its signature; the token is not sent along, although the
  // configuration holds tok-1.
  EXPECT_EQ(calls[0].zeveToken, "");
  EXPECT_EQ(calls[0].body, std::string(R"({"instanceId":"inst-1","metrics":)") +
                               GetParam().metrics + R"(,"timestamp":1700000000})");

  auto pem = keys_.GetPublicKey();
  ASSERT_TRUE(pem);
  EXPECT_EQ(calls[0].signature.size(), 128u);
  // The check runs on the bytes the backend received, so a body serialized again after signing
  // would fail here.
  EXPECT_TRUE(OpenSSLVerifies(*pem, calls[0].body, calls[0].signature));
  std::string tampered = calls[0].body;
  // The body ends in 1700000000 and a closing brace, so this flips the last digit from 0 to 1. The
  // result is still valid JSON, and the signature alone tells it apart.
  tampered[tampered.size() - 2] ^= 1;
  EXPECT_FALSE(OpenSSLVerifies(*pem, tampered, calls[0].signature));
}

// An empty or blank URL leaves the zeveUrl member out. Any other is sent as configured, here with
// its trailing space, and with the ampersand and angle brackets escaped as the JSON writer does.
// It sorts after zevePort because P comes before U.
INSTANTIATE_TEST_SUITE_P(
    Metrics, HeartbeatBody,
    ::testing::Values(
        BodyCase{
            "NoUrl", "", 8080,
            R"({"cpuPercent":0,"memoryMb":0,"storageCapacityMb":0,"uptimeSeconds":2,"zevePort":8080})"},
        BodyCase{
            "BlankUrl", " \t ", 8080,
            R"({"cpuPercent":0,"memoryMb":0,"storageCapacityMb":0,"uptimeSeconds":2,"zevePort":8080})"},
        BodyCase{
            "UrlSentUntrimmed", "https://edge.example/?a=1&b=<2> ", 443,
            R"({"cpuPercent":0,"memoryMb":0,"storageCapacityMb":0,"uptimeSeconds":2,"zevePort":443,)"
            R"("zeveUrl":"https://edge.example/?a=1\u0026b=\u003c2\u003e "})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Heartbeat, PostsToTheBaseURLWithoutItsTrailingSlashes) {
  // Two slashes, so that removing just one would leave a double slash in the path and miss the
  // route the calls are counted on.
  cfg_.Backend.URL = backend_.BaseURL() + "//";
  auto w = worker();
  EXPECT_EQ(w->heartbeatURL(), backend_.BaseURL() + "/v1/zeve/heartbeat");
  w->sendHeartbeat();
  EXPECT_EQ(backend_.CallsTo(kHeartbeatPath).size(), 1u);
}

TEST_F(Heartbeat, RotationOnStartAsksUntilOneRequestIsAnswered) {
  cfg_.Env.RotateTokenOnStart = true;
  auto w = worker();
  cfg_.Env.RotateTokenOnStart = false;  // taken once, at creation
  // Neither a server error nor a refusal counts as an answer, so the request is repeated:
  // heartbeats one to three ask, and the fourth, after the 200, does not.
  backend_.Queue({500, R"({"error":"down"})"});
  backend_.Queue({403, ""});
  backend_.Queue({200, R"({"ok":true,"rotated":true,"apiToken":"tok-2"})"});
  for (int i = 0; i < 4; ++i) w->sendHeartbeat();

  auto all = bodies();
  ASSERT_EQ(all.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    // The search text includes both neighbours, so it also checks that the flag sits in its sorted
    // place among the metrics.
    EXPECT_NE(all[i].find(R"("memoryMb":0,"rotateZeveToken":true,"storageCapacityMb")"),
              std::string::npos)
        << i;
  }
  EXPECT_EQ(all[3].find("rotateZeveToken"), std::string::npos);
  EXPECT_EQ(cfg_.Instance.ApiToken(), "tok-2");
  EXPECT_EQ(cfg_.Instance.PrevApiToken(), "tok-1");
}

TEST_F(Heartbeat, AnAnswerThatIsNotJSONStillCountsAsAnswered) {
  cfg_.Env.RotateTokenOnStart = true;
  auto w = worker();
  // The status decides whether the request was answered, not the body. If an unreadable 200 did
  // not count, the worker would go on asking for a rotation at each heartbeat.
  backend_.Queue({200, "not json"});
  w->sendHeartbeat();
  EXPECT_TRUE(lastAskedRotation());
  w->sendHeartbeat();
  EXPECT_FALSE(lastAskedRotation());
  EXPECT_EQ(cfg_.Instance.ApiToken(), "tok-1");
  // Without a new token there is nothing to save, so the state file is not created.
  EXPECT_FALSE(PathExists(statePath()));
}

// The period restarts at the answer, not at the moment rotation fell due. Due at 24 h but
// rejected, the request is answered at 24 h 1 min; the next is then due at 48 h 1 min, so the
// heartbeat at 48 h does not ask.
TEST_F(Heartbeat, PeriodicRotationCountsFromTheLastAnsweredRequest) {
  cfg_.Env.RotateTokenEveryHours = 24;
  auto w = worker();
  // (time since creation, reply status, asks for rotation)
  const std::vector<std::tuple<std::chrono::minutes, int, bool>> steps = {
      {minutes(0), 200, false},
      {hours(24) - minutes(1), 200, false},
      {hours(24), 503, true},               // rejected: asks again next time
      {hours(24) + minutes(1), 200, true},  // answered: the period restarts here
      {hours(48), 200, false},
      {hours(48) + minutes(1), 200, true},
  };
  const auto start = elapsed_;
  for (const auto& [at, status, asks] : steps) {
    // Set from the start each time, not added up, because the times in the table count from the
    // worker's creation.
    elapsed_ = start + at;
    backend_.Queue({status, "{}"});
    w->sendHeartbeat();
    EXPECT_EQ(lastAskedRotation(), asks) << at.count() << " min";
  }
}

// One backend reply that must leave the token as it is.
struct TokenCase {
  const char* name;
  int status;
  const char* body;
};

class UnchangedToken : public Heartbeat, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(UnchangedToken, LeavesPairStateFileAndConsoleAlone) {
  auto w = worker();
  backend_.Queue({GetParam().status, GetParam().body});
  w->sendHeartbeat();
  EXPECT_EQ(cfg_.Instance.ApiToken(), "tok-1");
  EXPECT_EQ(cfg_.Instance.PrevApiToken(), "");
  EXPECT_FALSE(PathExists(statePath()));
  // Other console lines are allowed, since the 201 case is reported as a failed heartbeat; what
  // must not appear is a message about the token.
  for (const auto& line : console_) EXPECT_EQ(line.find("token"), std::string::npos) << line;
}

// The received token is trimmed before it is compared, so tok-1 with spaces around it is no change
// and a blank one counts as none. A wrong type in another field discards the whole answer, even
// with a usable apiToken beside it, and a 201 is not accepted although its body carries a token.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnchangedToken,
    ::testing::Values(TokenCase{"SameToken", 200, R"({"ok":true,"apiToken":" tok-1 "})"},
                      TokenCase{"EmptyToken", 200, R"({"ok":true,"apiToken":""})"},
                      TokenCase{"BlankToken", 200, R"({"apiToken":"  \t"})"},
                      TokenCase{"NoToken", 200, R"({"ok":true,"rotated":false})"},
                      TokenCase{"NotJson", 200, "<html>"},
                      TokenCase{"WrongTypeElsewhere", 200, R"({"ok":"yes","apiToken":"tok-2"})"},
                      TokenCase{"NotAnObject", 200, R"(["tok-2"])"},
                      TokenCase{"Created", 201, R"({"apiToken":"tok-2"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The edge-token guard as the node serves it, in front of a route that answers 204.
class GuardedRoute {
 public:
  // The guard works on the caller's configuration and sees tokens changed after this point, so cfg
  // must outlive this object.
  explicit GuardedRoute(const config::Config& cfg) {
    net::Router router;
    auto ok = [](net::Request&) -> boost::asio::awaitable<net::Response> {
      co_return net::MakeResponse(net::http::status::no_content, "", "");
    };
    EXPECT_TRUE(router.Handle("/v1/stats", edge_api::RequireZeveToken(cfg, ok)));
    net::ServerOptions options;
    options.threads = 1;
    server_ = std::make_unique<net::Server>(std::move(router), options);
    // Port 0 lets the system pick a free port, which StatusWith then asks the server for.
    EXPECT_TRUE(server_->Start("127.0.0.1", 0));
  }
  ~GuardedRoute() { (void)server_->Shutdown(std::chrono::seconds(1)); }

  // Gives -1 when no reply arrives, which cannot be mistaken for an HTTP status.
  int StatusWith(const std::string& token) const {
    auto r = net::HttpClient().Do(net::ClientRequest(
        "GET", "http://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/stats",
        {{"X-Zeve-Token", token}}));
    return r ? r->status : -1;
  }

 private:
  std::unique_ptr<net::Server> server_;
};

// Follows the pair through two rotations in memory, in the state file and at a guard that was set
// up before either of them.
TEST_F(Heartbeat, ANewTokenBecomesCurrentAndTheOldOnePrevious) {
  GuardedRoute guard(cfg_);
  EXPECT_EQ(guard.StatusWith("tok-1"), 204);
  // Shows that tok-2 is refused beforehand, so its acceptance further down can come from the
  // rotation alone.
  EXPECT_EQ(guard.StatusWith("tok-2"), 401);
  auto w = worker();
  backend_.Queue({200, R"({"ok":true,"rotated":true,"apiToken":" tok-2 "})"});
  w->sendHeartbeat();
  EXPECT_EQ(cfg_.Instance.ApiToken(), "tok-2");
  EXPECT_EQ(cfg_.Instance.PrevApiToken(), "tok-1");
  EXPECT_EQ(console_, std::vector<std::string>{"Zeve token updated via heartbeat"});

  // The file must hold both tokens: with the current one alone, the previous token would be lost
  // on a restart that reads its state from here.
  auto saved = config::ParseInstanceState(ReadTextFile(statePath()).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Id, "inst-1");
  EXPECT_EQ(saved->ApiToken, "tok-2");
  EXPECT_EQ(saved->PrevApiToken, "tok-1");
  EXPECT_EQ(saved->RegisteredAt.unixSeconds, kNow);
  EXPECT_EQ(guard.StatusWith("tok-2"), 204);
  // The old token still opens the route, so callers that have not yet learned the new one are not
  // cut off at the moment of the change.
  EXPECT_EQ(guard.StatusWith("tok-1"), 204);

  // A second change drops the token from before the first.
  backend_.Queue({200, R"({"apiToken":"tok-3"})"});
  w->sendHeartbeat();
  EXPECT_EQ(cfg_.Instance.ApiToken(), "tok-3");
  EXPECT_EQ(cfg_.Instance.PrevApiToken(), "tok-2");
  saved = config::ParseInstanceState(ReadTextFile(statePath()).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ApiToken, "tok-3");
  EXPECT_EQ(saved->PrevApiToken, "tok-2");
  EXPECT_EQ(guard.StatusWith("tok-3"), 204);
  EXPECT_EQ(guard.StatusWith("tok-2"), 204);
  // The pair has room for one predecessor: after tok-3 arrives, tok-2 moves to the previous place
  // and tok-1 is refused.
  EXPECT_EQ(guard.StatusWith("tok-1"), 401);
}

TEST_F(Heartbeat, ATokenThatCannotBeSavedIsStillUsed) {
  // A regular file stands where the state path needs a directory, so the save fails whatever
  // permissions the test runs with.
  testsupport::WriteTextFile(dir_.Join("blocker"), "a file, not a directory");
  cfg_.Instance.StatePath = dir_.Join("blocker/instance.json");
  auto w = worker();
  backend_.Queue({200, R"({"apiToken":"tok-2"})"});
  w->sendHeartbeat();
  EXPECT_EQ(cfg_.Instance.ApiToken(), "tok-2");
  EXPECT_EQ(cfg_.Instance.PrevApiToken(), "tok-1");
  ASSERT_EQ(console_.size(), 1u);
  // rfind with position 0 is a test for a prefix; the rest of the line is the cause and is not
  // compared.
  EXPECT_EQ(console_[0].rfind("Failed to persist rotated edge token: ", 0), 0u) << console_[0];

  // Retried quietly at every later heartbeat, and saved as soon as the cause is gone.
  backend_.Queue({200, R"({"ok":true})"});
  // This reply brings no token, so a further attempt to save must come from the worker remembering
  // that the last one failed.
  w->sendHeartbeat();
  EXPECT_EQ(console_.size(), 1u);
  // Removing the file leaves no directory in its place, so the save that follows has to create it
  // as well.
  ASSERT_TRUE(std::filesystem::remove(dir_.Join("blocker")));
  backend_.Queue({200, R"({"ok":true})"});
  w->sendHeartbeat();
  ASSERT_EQ(console_.size(), 2u);
  EXPECT_EQ(console_[1], "Rotated edge token saved");
  auto saved = config::ParseInstanceState(ReadTextFile(cfg_.Instance.StatePath).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ApiToken, "tok-2");
  EXPECT_EQ(saved->PrevApiToken, "tok-1");

  // Saved once, not again.
  backend_.Queue({200, R"({"ok":true})"});
  w->sendHeartbeat();
  EXPECT_EQ(console_.size(), 2u);
}

// Also serves as the row type of the diagnosis table further down, which has no backend behind it.
struct RejectionCase {
  int status;
  const char* possibleCause;
  const char* suggestion;
};

class RejectedHeartbeat : public Heartbeat, public ::testing::WithParamInterface<RejectionCase> {};

// One rejected heartbeat leaves one console line and two log entries: the failed HTTP request, and
// the rejection with its diagnosis.
TEST_P(RejectedHeartbeat, IsLoggedTwiceWithItsDiagnosis) {
  const RejectionCase& c = GetParam();
  auto w = worker();
  // A 204 has no body by definition, so none is queued and the logged responseBody must be empty.
  backend_.Queue({c.status, c.status == 204 ? "" : R"({"error":"no <way>"})"});
  w->sendHeartbeat();

  EXPECT_EQ(console_,
            std::vector<std::string>{"Heartbeat failed with status: " + std::to_string(c.status)});
  const std::string text = logs();
  const std::string url = backend_.BaseURL() + "/v1/zeve/heartbeat";
  EXPECT_NE(text.find("[ERROR] [Heartbeat] HTTP request failed: POST " + url + " returned status " +
                      std::to_string(c.status)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] [Heartbeat] Heartbeat request rejected by backend"),
            std::string::npos);

  // The rejection entry's JSON line carries the diagnosis and the facts.
  size_t at = text.find("JSON: ", text.find("Heartbeat request rejected by backend"));
  // The search begins at the rejection message because the HTTP failure is logged too and could
  // have a JSON line of its own. The 6 used below is the length of the marker, colon and space
  // included; the text then runs up to the end of the line.
  ASSERT_NE(at, std::string::npos);
  auto entry = boost::json::parse(text.substr(at + 6, text.find('\n', at) - at - 6));
  const auto& details = entry.at("details").as_object();
  EXPECT_EQ(details.at("statusCode").to_number<int64_t>(), c.status);
  EXPECT_EQ(details.at("backendUrl").as_string(), backend_.BaseURL());
  EXPECT_EQ(details.at("instanceId").as_string(), "inst-1");
  // The angle brackets must come back unchanged after the entry is parsed, however they were
  // escaped in the log.
  EXPECT_EQ(details.at("responseBody").as_string(),
            c.status == 204 ? "" : R"({"error":"no <way>"})");
  EXPECT_EQ(details.at("possibleCause").as_string(), c.possibleCause);
  EXPECT_EQ(details.at("suggestion").as_string(), c.suggestion);
  // A rejection is a reply, not a failure to get one, so the entry has no error member.
  EXPECT_EQ(entry.as_object().count("error"), 0u);
}

// The advice expected for statuses without a hint of their own, whether an unlisted 4xx or 5xx or
// one outside both classes.
constexpr const char* kDefaultSuggestion =
    "Consultez la documentation ou contactez le support Vemko";
// Shared by 500, 502, 503 and 504; 501 and 599 get the default instead, so this advice does not
// apply to the whole 5xx class.
constexpr const char* kRetry =
    "Attendez quelques minutes et réessayez. Si le problème persiste, contactez le support Vemko";

// Success codes other than 200 are rejected as well: 201 and 204 are reported with an unknown
// cause. 418 and 501 have no entry of their own and fall back to the text for their class, while
// 401 and 503 have a specific one.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RejectedHeartbeat,
    ::testing::Values(
        RejectionCase{201, "Erreur inconnue", kDefaultSuggestion},
        RejectionCase{204, "Erreur inconnue", kDefaultSuggestion},
        RejectionCase{
            401,
            "Non autorisé - La signature de la requête est invalide ou l'instance n'est pas "
            "reconnue",
            "Régénérez les clés de l'instance avec './vemko-edge-sdk --gen-config' et "
            "réenregistrez l'instance"},
        RejectionCase{418, "Erreur client - Vérifiez la configuration de l'instance",
                      kDefaultSuggestion},
        RejectionCase{501, "Erreur serveur - Contactez l'administrateur du backend",
                      kDefaultSuggestion},
        RejectionCase{503,
                      "Service indisponible - Le backend est temporairement hors service ou en "
                      "maintenance",
                      kRetry}),
    [](const auto& info) { return std::to_string(info.param.status); });

// Calls the lookup directly, with no worker or backend. 499 and 599 sit at the upper ends of the
// client and server classes and get the class text; 302 belongs to neither and is unknown.
TEST(HeartbeatDiagnosis, NamesEachKnownStatus) {
  const std::vector<RejectionCase> table = {
      {400, "Bad request - Le format de la requête est invalide ou des données sont manquantes",
       "Vérifiez que config.yaml contient toutes les informations requises (instanceId, etc.)"},
      {403,
       "Accès refusé - L'instance n'a pas les permissions nécessaires ou le token API est expiré",
       "Vérifiez que l'instance est bien enregistrée sur le dashboard Vemko et que le token API "
       "est "
       "valide"},
      {404,
       "Endpoint non trouvé - L'URL du backend est incorrecte ou l'API heartbeat n'existe pas sur "
       "ce serveur",
       "Vérifiez que 'backend.url' dans config.yaml pointe vers le bon serveur Vemko (ex: "
       "http://127.0.0.1:4000)"},
      {409,
       "Conflit - L'instance est peut-être déjà enregistrée avec un autre ID ou il y a un conflit "
       "de version",
       "Supprimez le fichier .instance_state et redémarrez le SDK pour forcer une nouvelle "
       "inscription"},
      {429, "Trop de requêtes - Le rate limiting est actif, réduisez la fréquence des heartbeats",
       "Augmentez la valeur de 'backend.heartbeatSec' dans config.yaml (recommandé: 30 secondes "
       "minimum)"},
      {500,
       "Erreur serveur interne - Le backend rencontre un problème, vérifiez les logs du backend",
       kRetry},
      {502, "Bad Gateway - Le backend n'est pas accessible ou un proxy est mal configuré", kRetry},
      {504, "Gateway Timeout - Le backend met trop de temps à répondre", kRetry},
      {599, "Erreur serveur - Contactez l'administrateur du backend", kDefaultSuggestion},
      {499, "Erreur client - Vérifiez la configuration de l'instance", kDefaultSuggestion},
      {302, "Erreur inconnue", kDefaultSuggestion},
  };
  for (const auto& c : table) {
    // Both texts are compared whole, so rewording a message means changing it here too.
    auto d = workers::DiagnoseHeartbeatStatus(c.status);
    EXPECT_EQ(d.possibleCause, c.possibleCause) << c.status;
    EXPECT_EQ(d.suggestion, c.suggestion) << c.status;
  }
}

TEST_F(Heartbeat, NoReplyIsAConnectionError) {
  // Nothing listens on this port, so the request ends without a status. That is reported with its
  // own console line and log entry, not as a rejection.
  cfg_.Backend.URL = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto w = worker();
  w->sendHeartbeat();
  ASSERT_EQ(console_.size(), 1u);
  EXPECT_EQ(console_[0].rfind("Failed to send heartbeat: ", 0), 0u) << console_[0];
  EXPECT_NE(logs().find("[ERROR] [Heartbeat] Connection failed to " + cfg_.Backend.URL + ":0"),
            std::string::npos)
      << logs();
}

TEST_F(Heartbeat, RunSendsAtOnceAndStopsWithoutWaitingForTheTick) {
  auto w = worker();
  zeve::util::StopSignal stop;
  // Run blocks until it is stopped, so it needs a thread of its own while the test watches the
  // backend.
  std::thread runner([&] { w->Run(stop); });
  while (backend_.CallsTo(kHeartbeatPath).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above ensures that the first heartbeat has reached the backend, so the stop falls
  // after it and cannot prevent it.
  stop.Stop();
  runner.join();
  // The next heartbeat was 60 s away: a stop that waited for it would have sent a second one.
  EXPECT_EQ(backend_.CallsTo(kHeartbeatPath).size(), 1u);
}

}  // namespace
}  // namespace zeve::linktest
