/*
 * Drives a headless chromium through its DevTools WebSocket, with blocking calls on the caller's
 * thread. Start() launches the browser, learns its port, looks up a page target over HTTP and
 * connects; it has to succeed before the page can be used, since the other methods rely on that
 * socket. They all go through call(), which sends one command and reads until its reply arrives.
 * Events that come in meanwhile pass to note(), which adds the relevant ones to problems_, so
 * problems are collected only while a call is reading.
 */
#include "devtools.hpp"

#include <openssl/evp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/http_client.hpp"

namespace zeve::statustest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using namespace std::chrono_literals;

// The stream is built on io, so io has to be declared first and outlive it. All operations are
// synchronous, so io is never run.
struct DevTools::Socket {
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws{io};
};

DevTools::DevTools() = default;

DevTools::~DevTools() {
  if (socket_) {
    // The overload with an error code keeps a failed close, for instance after the browser died,
    // from throwing out of the destructor.
    beast::error_code ignored;
    socket_->ws.close(beast::websocket::close_code::normal, ignored);
  }
}

bool DevTools::Start(const std::string& profileDir, std::string& why) {
  browser_ = std::make_unique<testsupport::Process>(
      "chromium", testsupport::ProcessOptions{
                      .args = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                               "--no-first-run", "--disable-background-networking",
                               "--disable-component-update", "--disable-sync",
                               "--user-data-dir=" + profileDir, "--remote-debugging-port=0",
                               "--window-size=1280,900", "about:blank"}});
  // chromium names the port it took in the profile.
  std::string port;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       port.empty() && std::chrono::steady_clock::now() < deadline;) {
    // While the file is missing or still empty, getline leaves port empty and the loop tries
    // again. Only the first line, the port number, is read.
    std::ifstream file(profileDir + "/DevToolsActivePort");
    std::getline(file, port);
    if (port.empty()) std::this_thread::sleep_for(50ms);
  }
  if (port.empty()) {
    why = "chromium did not open its DevTools port: " + browser_->Stderr();
    return false;
  }
  auto targets = net::HttpClient().Do(
      net::ClientRequest("GET", "http://127.0.0.1:" + port + "/json/list"));
  if (!targets || targets->status != 200) {
    why = "no DevTools target list";
    return false;
  }
  std::string path;
  const json::value list = json::parse(targets->body);
  for (const auto& target : list.as_array()) {
    if (target.at("type") == "page") {
      std::string url(target.at("webSocketDebuggerUrl").as_string());
      path = url.substr(url.find('/', std::string("ws://").size()));
      break;
    }
  }
  if (path.empty()) {
    why = "chromium has no page";
    return false;
  }
  socket_ = std::make_unique<Socket>();
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                   static_cast<unsigned short>(std::stoi(port)));
  beast::error_code ec;
  beast::get_lowest_layer(socket_->ws).connect(endpoint, ec);
  // Skipped when the connect failed, so ec still holds that first error for the message.
  if (!ec) socket_->ws.handshake("127.0.0.1:" + port, path, ec);
  if (ec) {
    why = "DevTools connection: " + ec.message();
    return false;
  }
  // Allows messages of up to 67,108,864 bytes, above Beast's default limit, because a screenshot
  // arrives as one base64 string inside a single message.
  socket_->ws.read_message_max(64 << 20);
  // Chromium sends a domain's events only once it is enabled, so this happens before the caller
  // can navigate away from about:blank.
  for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"}) call(domain);
  return true;
}

void DevTools::note(const json::object& event) {
  const auto& method = event.at("method").as_string();
  // Console calls count whatever their level, whereas log entries count only as error or warning.
  // Other events are dropped.
  if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
    problems_.push_back(json::serialize(event));
  } else if (method == "Log.entryAdded") {
    const auto& level = event.at("params").at("entry").at("level").as_string();
    if (level == "error" || level == "warning") problems_.push_back(json::serialize(event));
  }
}

json::value DevTools::call(const std::string& method, json::object params) {
  const int id = nextId_++;
  json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  socket_->ws.write(asio::buffer(json::serialize(message)));
  for (;;) {
    beast::flat_buffer buffer;
    socket_->ws.read(buffer);
    json::value reply = json::parse(beast::buffers_to_string(buffer.data()));
    const auto& obj = reply.as_object();
    if (obj.contains("method")) {
      note(obj);
      continue;
    }
    // Each command has its own id, so a reply that carries a different one belongs to another
    // command and is skipped.
    if (obj.at("id").to_number<int>() != id) continue;
    // A refused command becomes a null value, which Evaluate() and Screenshot() recognise by its
    // not being an object.
    if (obj.contains("error")) return json::value();
    return obj.at("result");
  }
}

// Does not wait for the page to finish loading; WaitFor() is the way to do that.
void DevTools::Navigate(const std::string& url) { call("Page.navigate", {{"url", url}}); }

json::value DevTools::Evaluate(const std::string& expression) {
  json::value result = call("Runtime.evaluate", {{"expression", expression},
                                                 {"returnByValue", true},
                                                 {"awaitPromise", true}});
  if (!result.is_object() || result.as_object().contains("exceptionDetails")) return json::value();
  const auto& inner = result.at("result").as_object();
  // An expression that yields undefined has no "value" member, so it comes back as null, just like
  // one that threw.
  return inner.contains("value") ? inner.at("value") : json::value();
}

bool DevTools::WaitFor(const std::string& expression, std::chrono::milliseconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
    // Boolean() makes any truthy result count. A script that throws yields null, which is not
    // true, so it is simply tried again until the deadline.
    if (Evaluate("Boolean(" + expression + ")") == json::value(true)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::string DevTools::Screenshot() {
  json::value result = call("Page.captureScreenshot", {{"format", "png"}});
  if (!result.is_object()) return {};
  const auto& data = result.at("data").as_string();
  // Decoding turns 4 characters into 3 bytes, and the 3 extra bytes leave room to spare: 8
  // characters give a buffer of 9 for 6 bytes of output.
  std::string png(data.size() * 3 / 4 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = data.ends_with("==") ? 2 : data.ends_with("=") ? 1 : 0;
  // For "QQ==" the decoder reports 3 bytes; minus 2 for the padding, the single real byte remains.
  png.resize(static_cast<size_t>(n) - padding);
  return png;
}

}  // namespace zeve::statustest
