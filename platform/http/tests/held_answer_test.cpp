// Answers held back by their handler (a slowed refusal): they leave no sooner than asked, and the
// handler's thread serves other requests meanwhile.
#include <chrono>
#include <future>
#include <string>

#include "testclient.h"

using namespace httptest;

namespace {

void slowRefusal(httpd_conn_t* conn, hrequest_t* req) {
  const std::string path = hrequest_get_path(req);
  hrequest_delay_answer(req, path == "/held" ? 1500 : 0);
  expectOk(httpd_send_header(conn, 401, "Unauthorized"));
  expectOk(http_output_stream_write_string(httpd_get_output_stream(conn), "refused"));
}

class HeldAnswer : public ServerTest {};

TEST_F(HeldAnswer, LeavesAfterItsDelayWhileTheOnlyHandlerThreadServesOthers) {
  httpd_set_handler_threads(1);
  expectOk(httpd_register("/*", slowRefusal));
  start();
  using Clock = std::chrono::steady_clock;
  const auto sent = Clock::now();
  auto held = std::async(std::launch::async, [&] {
    Client c(base);
    Reply r = c.send(requestFor("/held"));
    return std::make_pair(r, Clock::now());
  });
  // With one handler thread, these are answered only if the held request does not keep it.
  Client other(base);
  for (int i = 0; i < 5; ++i) {
    Reply r = other.send(requestFor("/now"));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "refused");
  }
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "others come first";
  auto [reply, at] = held.get();
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, "refused");
  EXPECT_GE(at - sent, std::chrono::milliseconds(1500));
}

}  // namespace
