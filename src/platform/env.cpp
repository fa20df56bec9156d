/*
 * Hands out the Env that setEnv installed, or else a production one built from function-local
 * statics on first use.
 */
#include "platform/env.h"

#include <atomic>

#include "platform/curl_http_client.h"

namespace act {
namespace {

Env& productionEnv() {
  static SystemClock clock;
  static ProcessRunner commands;
  static SystemNetwork network;
  static CurlHttpClient http;
  static SystemFileReader files;
  static Env e{&clock, &commands, &network, &http, &files, Paths{}};
  return e;
}

std::atomic<Env*> current{nullptr};

}  // namespace

Env& env() {
  // Acquire pairs with the release in setEnv, so a thread that sees the pointer also sees the
  // members filled in before it.
  Env* e = current.load(std::memory_order_acquire);
  return e != nullptr ? *e : productionEnv();
}

void setEnv(Env* e) { current.store(e, std::memory_order_release); }

}  // namespace act
