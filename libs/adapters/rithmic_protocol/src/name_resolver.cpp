#include "rithmic_protocol/name_resolver.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>

#include <cstring>
#include <memory>

namespace torvelane::rithmic_protocol {

using foundation::fail;

ResolveResult resolve_with_system(const std::string& host, std::uint16_t port) {
  auto addresses = net::resolve_host_addresses(host, port);
  if (!addresses)
    return fail(ResolveError{addresses.error()});
  return std::move(addresses).value();
}

void name_resolver_thread(foundation::Receiver<ResolveRequest> requests, const Resolve& resolve) {
  for (;;) {
    auto request = requests.recv();
    if (!request)
      return;
    ResolveResult result = resolve(request->host, request->port);
    if (result && result->size() > MAX_RESOLVED_ADDRESSES)
      result->resize(MAX_RESOLVED_ADDRESSES);
    // A requester that gave up has dropped its end; the answer goes with it.
    (void)request->reply.try_send(std::move(result));
  }
}

namespace {

struct ThreadStart {
  foundation::Receiver<ResolveRequest> requests;
  Resolve resolve;
};

void* run_resolver(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  name_resolver_thread(std::move(start->requests), start->resolve);
  return nullptr;
}

}  // namespace

std::optional<ResolverSender> start_name_resolver(Resolve resolve) {
  auto [sender, receiver] = foundation::bounded_channel<ResolveRequest>(1);
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(receiver), std::move(resolve)});
  // The standard thread types cannot choose a stack size; the resolver runs
  // in far less than the default 8 MiB, so it gets its own pthread.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return std::nullopt;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, NAME_RESOLVER_STACK_BYTES) == 0 &&
                       pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&thread, &attributes, run_resolver, start.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (!started)
    return std::nullopt;
  (void)start.release();  // owned by the thread now
  // Named from here, so the name is in place when this returns; the thread
  // cannot have ended, as the sender below keeps its channel open.
  pthread_setname_np(thread, std::string(NAME_RESOLVER_THREAD).c_str());
  return std::move(sender);
}

const std::optional<ResolverSender>& shared_name_resolver() {
  static const std::optional<ResolverSender> resolver = start_name_resolver();
  return resolver;
}

}  // namespace torvelane::rithmic_protocol
