/*
 * Holds the stations' routes as data: each row joins a path, a route class, options and a handler
 * that picks what it needs from StationTargets. The route table registers every row with the
 * router, and the route families compare a request's first segment with those of the same rows. A
 * row added here therefore reaches both without a change there, unless its first segment is one
 * the families name themselves.
 */
#include "app/station_routes.h"

#include "productdata/qc_table.h"
#include "stations/load_test_routes.h"
#include "stations/strobe_output_station.h"

namespace act {
namespace {

// A station's page: "/" and its QC test key.
std::string pageOf(Station station) { return "/" + std::string(qcTest(station).testKey); }

// Short names, so that each row reads on a line or two.
using T = StationTargets;
using Q = const Request;
using R = Response;

// The rows by station: page, session, verdict. A verdict is saved and uploaded
// to the manufacturing server (kWaitsOnPeers), as a load test runs its
// programs and a probe asks a camera module.
std::vector<StationRoute> table() {
  // Local names that keep the rows short; page rows serve a station's page, action rows its
  // operations, polls and verdicts.
  const RouteClass page = RouteClass::page, action = RouteClass::action;
  // Empty braces leave the options at their defaults. The lambdas capture nothing and get their
  // targets at each call: "/relay-test/open" passes on the relay alone, "/relay-test/update" the
  // relay and the context, since a verdict needs both. Page paths are built from the QC table's
  // test keys, so changing a key moves the page, while the action paths are written out and stay
  // where they are.
  return {
      {pageOf(Station::LoadTest), page, {}, [](T& t, Q& q, R& r) { onJetsonLoad(t.context, q, r); }},
      {"/jetson-load-test/load-test", action, kWaitsOnPeers,
       [](T& t, Q& q, R& r) { onLoadTest(t.stations.loadTest, q, r); }},
      {"/jetson-load-test/poll-status", action, {},
       [](T& t, Q& q, R& r) { onLoadPollStatus(t.stations.loadTest, t.context, q, r); }},

      {pageOf(Station::TriggerInput), page, {}, [](T& t, Q& q, R& r) { onTriggerInput(t.context, q, r); }},
      {"/trigger-input-test/load", action, {},
       [](T& t, Q& q, R& r) { onTriggerInputLoad(t.stations.triggerInput, q, r); }},
      {"/trigger-input-test/unload", action, {},
       [](T& t, Q& q, R& r) { onTriggerInputUnload(t.stations.triggerInput, q, r); }},
      {"/trigger-input-test/poll-status", action, {},
       [](T& t, Q& q, R& r) { onTriggerInputPoll(t.stations.triggerInput, q, r); }},
      {"/trigger-input-test/update", action, kWaitsOnPeers,
       [](T& t, Q& q, R& r) { onTriggerInputUpdate(t.stations.triggerInput, t.context, q, r); }},

      {pageOf(Station::Druv6TriggerInput), page, {}, [](T& t, Q& q, R& r) { onDruv6TriggerInput(t.context, q, r); }},
      {"/druv6-trigger-input-test/load", action, {},
       [](T& t, Q& q, R& r) { onDruv6TriggerInputLoad(t.stations.druv6TriggerInput, q, r); }},
      {"/druv6-trigger-input-test/unload", action, {},
       [](T& t, Q& q, R& r) { onDruv6TriggerInputUnload(t.stations.druv6TriggerInput, q, r); }},
      {"/druv6-trigger-input-test/poll-status", action, {},
       [](T& t, Q& q, R& r) { onDruv6TriggerInputPoll(t.stations.druv6TriggerInput, q, r); }},
      {"/druv6-trigger-input-test/update", action, kWaitsOnPeers,
       [](T& t, Q& q, R& r) { onDruv6TriggerInputUpdate(t.stations.druv6TriggerInput, t.context, q, r); }},

      {pageOf(Station::RelayTest), page, {}, [](T& t, Q& q, R& r) { onRelayTest(t.context, q, r); }},
      {"/relay-test/open", action, {}, [](T& t, Q& q, R& r) { onRelayTestOpen(t.stations.relay, q, r); }},
      {"/relay-test/close", action, {}, [](T& t, Q& q, R& r) { onRelayTestClose(t.stations.relay, q, r); }},
      {"/relay-test/unload", action, {}, [](T& t, Q& q, R& r) { onRelayTestUnload(t.stations.relay, q, r); }},
      {"/relay-test/poll-status", action, {}, [](T& t, Q& q, R& r) { onRelayTestPoll(t.stations.relay, q, r); }},
      {"/relay-test/update", action, kWaitsOnPeers,
       [](T& t, Q& q, R& r) { onRelayUpdate(t.stations.relay, t.context, q, r); }},

      // One probe and one verdict route for both video stations: "type" says which.
      {pageOf(Station::LprVideo), page, {}, [](T& t, Q& q, R& r) { onLprVideoTest(t.context, q, r); }},
      {pageOf(Station::OvVideo), page, {}, [](T& t, Q& q, R& r) { onOvVideoTest(t.context, q, r); }},
      {"/video_test/probe", action, kWaitsOnPeers, [](T& t, Q& q, R& r) { onVideoProbe(t.context, q, r); }},
      {"/video_test/update", action, kWaitsOnPeers, [](T& t, Q& q, R& r) { onVideoUpdate(t.context, q, r); }},

      {pageOf(Station::StrobeOutput), page, {}, [](T& t, Q& q, R& r) { onStrobeOutputTest(t.context, q, r); }},
      {"/strobe_output_test/update", action, kWaitsOnPeers,
       [](T& t, Q& q, R& r) { onStrobeOutputUpdate(t.context, q, r); }},
  };
}

}  // namespace

const std::vector<StationRoute>& stationRoutes() {
  // Built on the first call and kept until the program ends; the language makes this
  // initialization safe when several threads arrive at once. Later calls return the same unchanged
  // vector, so callers may hold references to its rows, and looking up a request's family does not
  // build the table again.
  static const std::vector<StationRoute> routes = table();
  return routes;
}

}  // namespace act
