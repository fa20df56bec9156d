// The names of everything the service reads or writes in its working
// directory, in one list, so a reader finds every file in one place and two
// users of a file cannot name it differently. Relative paths; constant data.
#pragma once

namespace act {

// Read at start-up.
inline constexpr char kConfigFile[] = "config.json";
inline constexpr char kTemplatesFolder[] = "templates";
inline constexpr char kCssFolder[] = "css";  // served under /css/

// Written by the service (each replaced through a temporary file).
inline constexpr char kPipelineConfigFile[] = "pipeline-config.json";
inline constexpr char kActualParamsFile[] = "actualparams.json";
inline constexpr char kDeviceInfoFile[] = "deviceInfo";
// The value of the cookie the device's pages carry (mode 0600, made once).
inline constexpr char kPageSecretFile[] = "page-cookie.secret";
// The run history (SQLite, with its -wal and -shm files beside it).
inline constexpr char kHistoryFile[] = "history.db";

// The product folder: the product record, the catalog and the station files.
inline constexpr char kProductFolder[] = "product";
inline constexpr char kProductInfoFile[] = "product/productinfo.json";
// The text of the product record the manufacturing server last accepted: a
// saved record that differs from it is still to be uploaded, also after a
// restart.
inline constexpr char kAcceptedProductInfoFile[] = "product/productinfo.json.accepted";
// Where older installations kept the product record; copied over once.
inline constexpr char kOlderProductInfoFile[] = "productinfo.json";
inline constexpr char kCatalogFile[] = "product/productcatalog.json";
inline constexpr char kCatalogArchive[] = "product/productcatalog.zip";  // as downloaded, removed once unpacked
// Where a downloaded archive is unpacked and checked before its files go into
// product/; made afresh for every download and removed after it.
inline constexpr char kCatalogStagingFolder[] = "product.staging";
inline constexpr char kLoadTestFile[] = "product/jetson_load.json";
inline constexpr char kTriggerInputFile[] = "product/trigger_input.json";
inline constexpr char kDruv6TriggerInputFile[] = "product/druv6_trigger_input.json";
inline constexpr char kRelayTestFile[] = "product/druv6_relay_test.json";
inline constexpr char kLprVideoFile[] = "product/lpr_video_test.json";
inline constexpr char kOvVideoFile[] = "product/ov_video_test.json";
inline constexpr char kStrobeOutputFile[] = "product/strobe_output_test.json";

// The I/O board's scripts, as installed, and the work folder of a firmware
// upload (recreated, mode 0700, for every one) with the copy of the flashing
// script that is run.
inline constexpr char kResetScript[] = "druv6_firmware/reset-druv.sh";
inline constexpr char kServiceStopScript[] = "druv6_firmware/service-stop.sh";
inline constexpr char kFlashScript[] = "druv6_firmware/upload-script_4.sh";
inline constexpr char kFirmwareWorkDir[] = "temp_druv6";
inline constexpr char kFlashScriptCopy[] = "temp_druv6/upload-script_4.sh";

}  // namespace act
