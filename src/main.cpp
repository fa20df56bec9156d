// The activation service: start-up, then serving on port 8095 until that fails.
#include <malloc.h>

#include <cstdlib>

#include "activation/activate.h"
#include "activation/product_pages.h"
#include "board/board.h"
#include "board/board_endpoints.h"
#include "board/board_hooks.h"
#include "board/device_info.h"
#include "check/actual_params.h"
#include "check/product_check.h"
#include "check/report.h"
#include "lighting/pipeline_config.h"
#include "platform/env.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/workdir_files.h"
#include "productdata/catalog.h"
#include "productdata/catalog_download.h"
#include "productdata/product_info_file.h"
#include "service/allow_list.h"
#include "service/config.h"
#include "service/index_pages.h"
#include "service/menu.h"
#include "service/router.h"
#include "service/server.h"
#include "service/templates.h"
#include "stations/druv6_trigger_input_test.h"
#include "stations/jetson_load_test.h"
#include "stations/records.h"
#include "stations/relay_test.h"
#include "stations/strobe_output_test.h"
#include "stations/trigger_input_test.h"
#include "stations/video_test.h"

using namespace act;

namespace {

void fatal(const Status& s) {
  logln(LogLevel::error, s.message());
  std::exit(1);
}

// A LED 1 intensity of 0 in the file means "not set": run with 100.
void raiseZeroLed1Intensity() {
  PipelineConfig c = pipelineConfig();
  if (c.Led1Intensity == 0) {
    c.Led1Intensity = 100;
    setPipelineConfig(c);
  }
}

// The objects of the device side that the routes are handed.
struct Device {
  Board& board;
  RelayStation& relay;
  Druv6TriggerInputStation& triggerInput;
};

// A route handler that is handed the object it works on.
template <class T, class F>
Handler on(T& object, F handler) {
  return [&object, handler](const Request& request, Response& response) { handler(object, request, response); };
}

// The board control routes answer only senders that "allow" names.
Router routes(Device& d) {
  Router r;
  r.handle("/", onIndex);
  r.handle("/menu", onMenu);
  r.handleQuick("/menu", onMenuKept);
  r.handle("/product", onProduct);
  r.handle("/product/connect", onConnect);
  r.handle("/product/load-part-numbers", onLoadPartNumbers);
  r.handle("/product/load-revisions", onLoadRevisions);
  r.handle("/product/load-name", onLoadName);
  r.handle("/product/activate", on(d.board, onActivate));
  r.handle("/product/activate-status", onActivateStatus);
  r.handle("/product/deactivate", on(d.board, onDeactivate));
  r.handle("/product/check", on(d.board, onProductCheck));
  r.handle("/product/report", onProductReport);
  r.handle("/druv6/set-config", allowedSendersOnly(on(d.board, OnDruv6SetConfig)));
  r.handle("/druv6/update-firmware", allowedSendersOnly(on(d.board, OnDruv6UpdateFirmware)));
  r.handle("/druv6/open-relay", allowedSendersOnly(on(d.board, OnDruv6OpenRelay)));
  r.handle("/druv6/send-wiegand", allowedSendersOnly(on(d.board, OnDruv6SendWiegand)));
  r.handle("/druv6/get-firmware", allowedSendersOnly(on(d.board, OnDruv6GetFirmware)));
  r.handle("/druv6/get-ilm-status", allowedSendersOnly(OnDruv6GetIlmStatus));
  r.handle("/jetson_load", onJetsonLoad);
  r.handle("/jetson-load-test/load-test", onLoadTest);
  r.handle("/jetson-load-test/poll-status", onLoadPollStatus);
  r.handle("/druv6_trigger_input", onDruv6TriggerInput);
  r.handle("/druv6-trigger-input-test/load", on(d.triggerInput, onDruv6TriggerInputLoad));
  r.handle("/druv6-trigger-input-test/unload", on(d.triggerInput, onDruv6TriggerInputUnload));
  r.handle("/druv6-trigger-input-test/update", onDruv6TriggerInputUpdate);
  r.handle("/druv6-trigger-input-test/poll-status", on(d.triggerInput, onDruv6TriggerInputPoll));
  r.handle("/trigger_input", onTriggerInput);
  r.handle("/trigger-input-test/load", onTriggerInputLoad);
  r.handle("/trigger-input-test/unload", onTriggerInputUnload);
  r.handle("/trigger-input-test/poll-status", onTriggerInputPoll);
  r.handle("/trigger-input-test/update", onTriggerInputUpdate);
  r.handle("/druv6_relay_test", onRelayTest);
  r.handle("/relay-test/open", on(d.relay, onRelayTestOpen));
  r.handle("/relay-test/close", on(d.relay, onRelayTestClose));
  r.handle("/relay-test/unload", on(d.relay, onRelayTestUnload));
  r.handle("/relay-test/update", onRelayUpdate);
  r.handle("/lpr_video_test", onLprVideoTest);
  r.handle("/ov_video_test", onOvVideoTest);
  r.handle("/video_test/update", onVideoUpdate);
  r.handle("/strobe_output", onStrobeOutputTest);
  r.handle("/strobe_output_test/update", onStrobeOutputUpdate);
  r.serveFolder("/css/", kCssFolder);
  return r;
}

}  // namespace

int main() {
  // Two heap arenas serve the few requests at once; more only hold on to the
  // memory of request bursts.
  mallopt(M_ARENA_MAX, 2);
  logln("Activation service started, version " ACT_VERSION);
  // Nothing waits for the script's mode (the service never runs it), so the
  // rest of start-up need not wait for sudo either.
  env().commands->startShell(std::string("sudo chmod +x ") + kServiceStopScript);
  if (Status s = readConfig(); !s.ok()) fatal(s);
  // Replacements cut short (a kill, a power cut) leave temporary files beside
  // what they replace; the catalog's files all lie in product/.
  for (const auto& path : removeLeftoverTempFiles(
           {kPipelineConfigFile, kProductInfoFile, kActualParamsFile, kDeviceInfoFile}, {kProductFolder}))
    logln("Removed leftover temporary file", path);
  readPipelineConfig();
  raiseZeroLed1Intensity();
  if (Status s = loadProductCatalog(); !s.ok()) logf(LogLevel::error, "Error loading product catalog: %s", s);
  if (Status s = readProductCatalog(); !s.ok()) fatal(s);

  if (Status s = readLoadTestConfig(); !s.ok()) fatal(s);
  startLoadTestStation();
  for (auto reader : {readTriggerInputTestConfig, readDruv6TriggerInputTestConfig, readRelayTestConfig,
                      readVideoTestConfig, readStrobeOutputTestConfig}) {
    if (Status s = reader(); !s.ok()) fatal(s);
  }
  readProductInfo();
  // Never destroyed: detached lighting and status tasks use the board until
  // the process ends.
  Board& board = *new Board(deviceBoardHooks());
  board.enable();
  RelayStation relay(board);
  Druv6TriggerInputStation triggerInput(board);
  Device device{board, relay, triggerInput};

  if (Status s = templates().load(kTemplatesFolder); !s.ok()) {
    logln(LogLevel::error, "Cannot parse templates: " + s.message());
    return 255;
  }
  getMenu();
  const Router router = routes(device);

  Status s = serve(router, ServerOptions{});
  // Their threads end before the logger and the Env they use are destroyed.
  device.triggerInput.shutdown();
  board.stop();
  logln(LogLevel::error, s.message());
  logln("Activation service stopped");
  return 1;
}
