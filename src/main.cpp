// The activation service: start-up, then serving on port 8095 until SIGTERM
// or SIGINT (or a failure of the server), then the orderly stop.
#include <malloc.h>

#include <optional>

#include "activation/last_activation.h"
#include "app/app_shell.h"
#include "app/config.h"
#include "app/index_pages.h"
#include "app/route_families.h"
#include "app/routes.h"
#include "app/service_metrics.h"
#include "app/service_status.h"
#include "app/station_routes.h"
#include "app/station_set.h"
#include "app/station_verdicts.h"
#include "board/board.h"
#include "board/board_hooks.h"
#include "check/actual_params.h"
#include "check/camera_probe.h"
#include "check/drive_probe.h"
#include "history/history.h"
#include "lighting/pipeline_config.h"
#include "platform/env.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/secret_file.h"
#include "platform/service_notify.h"
#include "platform/workdir_files.h"
#include "productdata/catalog.h"
#include "productdata/catalog_download.h"
#include "productdata/components.h"
#include "productdata/product_info_saver.h"
#include "productdata/product_info_uploader.h"
#include "productdata/qc_table.h"
#include "publish/run_publisher.h"
#include "platform/mac_address.h"
#include "productdata/product_info_file.h"
#include "service/server.h"
#include "service/templates.h"

using namespace act;

namespace {

// Logs why start-up cannot go on; main then ends with status 1.
bool failed(const Status& s) {
  if (s.ok()) return false;
  logln(LogLevel::error, s.message());
  return true;
}

// Logs why serving failed, then the stop; returns the exit status.
int servingFailed(const Status& s) {
  logln(LogLevel::error, s.message());
  logln("Activation service stopped");
  return 1;
}

// Replacements cut short (a kill, a power cut) leave temporary files beside
// what they replace; the catalog's files all lie in product/.
void removeLeftovers() {
  for (const auto& path : removeLeftoverTempFiles(
           {kPipelineConfigFile, kProductInfoFile, kAcceptedProductInfoFile, kActualParamsFile, kDeviceInfoFile}, {kProductFolder}))
    logln("Removed leftover temporary file", path);
}

// The lighting configuration; a LED 1 intensity of 0 in the file means "not
// set": run with 100.
void readLightingConfig(PipelineConfigStore& pipeline) {
  readPipelineConfig(pipeline);
  pipeline.update([](PipelineConfig& c) {
    if (c.Led1Intensity == 0) c.Led1Intensity = 100;
  });
}

// A fresh catalog from the manufacturing server when it answers, then the
// catalog on disk into catalog. Returns the read error.
Status readCatalog(const Config& config, CatalogStore& catalog) {
  if (Status s = loadProductCatalog(config.Server); !s.ok())
    logf(LogLevel::error, "Error loading product catalog: %s", s);
  return readProductCatalog(catalog);
}

// The publisher of the runs to the plant's broker, when config.json names one
// and the history is open; the device part of its topics is the first MAC
// address, which activations do not change.
std::unique_ptr<RunPublisher> runPublisher(const Config& config, History& history, const ProductInfoStore& info,
                                           const Board& board) {
  if (!config.Mqtt) return nullptr;
  RunStore* store = history.mutableStore();
  std::vector<std::string> macs;
  if (store == nullptr || !getMacAddr(&macs).ok() || macs.empty()) {
    logln(LogLevel::error, store == nullptr ? "MQTT: the history is unavailable, no runs are published"
                                            : "MQTT: the device has no MAC address to name its topics, no runs are published");
    return nullptr;
  }
  std::string device;
  for (char c : macs.front())
    if (c != ':') device += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto deviceState = [&info, &board] {
    auto record = info.current();
    return DeviceState{record->SerialNumber, record->Name, record->PartNumber, record->Revision, board.inService()};
  };
  auto publisher = std::make_unique<RunPublisher>(*config.Mqtt, device, *store, deviceState);
  store->setOnQueued([p = publisher.get()] { p->wake(); });
  logln("MQTT: runs go to " + publisher->runsTopic() + " on " + config.Mqtt->host + ":" +
        std::to_string(config.Mqtt->port));
  return publisher;
}

}  // namespace

int main() {
  SystemdNotifier notifier;
  ServiceStatus status(notifier);
  // Two heap arenas serve the few requests at once; more only hold on to the
  // memory of request bursts.
  mallopt(M_ARENA_MAX, 2);
  logln("Activation service started, version " ACT_VERSION);
  // The port listens from here: clients that connect during start-up are
  // answered once it is over.
  ServerOptions options;
  if (Status s = openPort(&options); !s.ok()) return servingFailed(s);
  // Nothing waits for the script's mode (the service never runs it), so the
  // rest of start-up need not wait for sudo either.
  env().commands->startShell(std::string("sudo chmod +x ") + kServiceStopScript);

  Config config;
  if (failed(readConfig(&config))) return 1;
  // The pages' cookie, the proof that an action comes from one of them.
  if (failed(loadOrCreateSecret(kPageSecretFile, &config.Access.pageSecret))) return 1;
  removeLeftovers();
  PipelineConfigStore pipeline;
  readLightingConfig(pipeline);
  CatalogStore catalog;
  if (failed(readCatalog(config, catalog))) return 1;
  StationStore stationRecords;
  if (failed(readStationConfigs(stationRecords))) return 1;
  TemplateSet templates;
  if (Status s = templates.load(kTemplatesFolder); !s.ok()) {
    logln(LogLevel::error, "Cannot parse templates: " + s.message());
    return 255;
  }

  // The other records the handlers share; the product info is read below,
  // once the board and the stations that depend on it exist.
  ProductInfoStore productInfo;
  ProductComponents components(catalog, productInfo);
  ProductInfoUploader uploader(config.Server);
  ActualParamStore actualParams;
  DriveSize driveSize;

  // Runs left open by the last stop are marked interrupted here, before any
  // new run begins.
  History history(kHistoryFile, HistoryLimits{config.HistoryMaxRuns, config.HistoryMaxMiB << 20, config.Mqtt.has_value()},
                  productInfo);

  // The board is put in service (enable) once the record is read. The ticker's
  // task uses the board: the stop below ends it before the board goes.
  IlmStatusTicker ilmStatus(pipeline);
  Board::Hooks hooks = deviceBoardHooks(ilmStatus, productInfo, pipeline);
  hooks.stateChanged = [&status](BoardState state) { status.boardChanged(state); };
  Board board(std::move(hooks));
  status.watch({"the I/O board's reader", [&board] { return board.readerResponsive(); }});
  std::unique_ptr<RunPublisher> publisher = runPublisher(config, history, productInfo, board);
  // The shell and the verdicts' sink before the stations: the sink counts
  // their verdicts and colours the shell's menu.
  AppShell shell(productInfo, catalog, uploader, stationRecords, templates);
  StationVerdicts verdicts(shell.menu());
  ProductInfoSaver saver(productInfo, uploader, stationRecords);
  StationSet stationSet(board, history, productInfo, stationRecords, verdicts);
  // Before the saved results are read: the load test's start marks it "stopped".
  stationSet.loadTest.start();
  loadProductInfo(productInfo, stationRecords);  // a missing or broken file leaves an empty record
  ActivationState activationState;
  restoreLastActivation(history, productInfo, activationState);
  board.enable();
  // A save the server has not accepted (before a restart or a kill) is sent again.
  uploader.start();
  if (publisher) publisher->start();

  shell.refreshMenu();
  MenuPages menuPages(shell, templates);
  ActivationContext activation{shell,   productInfo,
                               catalog, components,
                               saver,   config.Server,
                               history, [&actualParams] { clearActualParams(actualParams); },
                               stationRecords, activationState};
  metrics::OutcomeCounters checks{kPassed, kFailed, kStopped};
  CheckContext check{board,   productInfo,    components, saver,
                     actualParams, driveSize, cameraQueryTimeout(config.Timeout),
                     history, stationRecords, checks};
  ReportContext report{shell, productInfo, actualParams};
  StationContext stations{shell, productInfo, saver, verdicts, history, stationRecords, &stationSet.videoProbes};
  StationTargets stationTargets{stationSet, stations};
  StaticFolder css(kCssFolder);
  metrics::Registry metrics;
  HttpMetrics http(routeFamilies(), routeFamily);
  addServiceMetrics(metrics, {http, board, verdicts, activationState, checks});
  uploader.addMetricsTo(metrics);
  addPublishMetrics(metrics, publisher.get());
  RouteTargets targets{board, pipeline, menuPages, activation, check, report, stationTargets,
                       shell, config, css, history, metrics, uploader};
  const Router router = routes(targets);

  // What start-up used and let go (the template checks, the catalog's
  // download) goes back to the system before serving.
  malloc_trim(0);
  std::string stopReason;
  options.metrics = &http;
  options.onListening = [&status](std::shared_ptr<IoProbe> io) { status.listening(std::move(io)); };
  options.onStop = [&stopReason, &status](const std::string& reason) {
    // The stop begins: the service manager hears of it, and the programs and
    // peers the requests in flight wait for are cut short, so the server's
    // wait for those requests is short too.
    status.stopping();
    stopReason = reason;
    env().commands->stop();
    env().http->stop();
  };
  const Status served = serve(router, options);
  // A failed server stops the service too; the keep-alive, which asks the
  // board, ends here either way.
  if (!served.ok()) status.stopping();

  // The orderly stop, in this order, all within a few seconds: the server has
  // stopped; the stations end their tasks and programs; the board goes out of
  // service (watchdog disarmed), its port is closed and its lighting tasks end;
  // then the illuminator status task.
  stationSet.shutdown();
  board.shutdown();
  ilmStatus.stop();
  uploader.stop();
  if (publisher) publisher->stop();  // last: the runs the stop recorded go too, then "online": false
  if (!served.ok()) return servingFailed(served);
  logln("Activation service stopped: " + stopReason);
  return 0;
}
