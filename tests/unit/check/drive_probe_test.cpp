#include "check/drive_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "check/check_fixture.h"

namespace act {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// As lsblk -P -b prints it on a Jetson with an NVMe drive.
constexpr char kListing[] =
    "NAME=\"loop0\" KNAME=\"loop0\" SIZE=\"16777216\" TYPE=\"loop\" MOUNTPOINT=\"/snap/core/1\" PKNAME=\"\"\n"
    "NAME=\"mmcblk0\" KNAME=\"mmcblk0\" SIZE=\"15758000128\" TYPE=\"disk\" MOUNTPOINT=\"\" PKNAME=\"\"\n"
    "NAME=\"mmcblk0p1\" KNAME=\"mmcblk0p1\" SIZE=\"15032385536\" TYPE=\"part\" MOUNTPOINT=\"/\" PKNAME=\"mmcblk0\"\n"
    "NAME=\"nvme0n1\" KNAME=\"nvme0n1\" SIZE=\"128035676160\" TYPE=\"disk\" MOUNTPOINT=\"\" PKNAME=\"\"\n"
    "NAME=\"nvme0n1p1\" KNAME=\"nvme0n1p1\" SIZE=\"128035676160\" TYPE=\"part\" MOUNTPOINT=\"/Data\" "
    "PKNAME=\"nvme0n1\"\n"
    "NAME=\"sr0\" KNAME=\"sr0\" SIZE=\"1073741312\" TYPE=\"rom\" MOUNTPOINT=\"\" PKNAME=\"\"\n"
    "NAME=\"sda\" KNAME=\"sda\" SIZE=\"500107862016\" TYPE=\"disk\" MOUNTPOINT=\"\" PKNAME=\"\"\n";

Disks parse(const std::string& text) {
  std::istringstream in(text);
  return parserLsblk(in);
}

TEST(ParserLsblk, KeepsDisksAndPartitionsLowerCased) {
  const Disks disks = parse(kListing);
  std::vector<std::string> names;
  for (const auto& [name, props] : disks) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"mmcblk0", "mmcblk0p1", "nvme0n1", "nvme0n1p1", "sda"}));
  EXPECT_THAT(disks.at("nvme0n1p1"),
              ElementsAre(Pair("kname", "nvme0n1p1"), Pair("mountpoint", "/data"), Pair("name", "nvme0n1p1"),
                          Pair("pkname", "nvme0n1"), Pair("size", "128035676160"), Pair("type", "part")));
  EXPECT_EQ(disks.at("sda").at("type"), "disk");  // a disk without partitions is kept
}

TEST(ParserLsblk, OddListings) {
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("lsblk: command failed\n\x01\x02 garbage === \"\n").empty());
  // The first pair names the device, whatever its column; a later line replaces.
  const Disks named = parse("TYPE=\"PART\" NAME=\"x\"\nNAME=\"A\" TYPE=\"disk\" SIZE=\"1\"\nNAME=\"a\" TYPE=\"disk\" SIZE=\"2\"");
  EXPECT_EQ(named.count("part"), 1u);
  EXPECT_EQ(named.at("a").at("size"), "2");
  // A line longer than the limit ends the reading.
  const std::string longLine = "NAME=\"" + std::string(kMaxLsblkLine, 'x') + "\" TYPE=\"disk\"\n";
  EXPECT_TRUE(parse(longLine + "NAME=\"sda\" TYPE=\"disk\"\n").empty());
  const std::string fits = "NAME=\"big\" TYPE=\"disk\" MOUNTPOINT=\"";
  const std::string line = fits + std::string(kMaxLsblkLine - fits.size() - 2, 'm') + "\"\n";
  ASSERT_EQ(line.size(), kMaxLsblkLine);
  EXPECT_EQ(parse(line + "NAME=\"sda\" TYPE=\"disk\"\n").size(), 2u);
}

TEST(DiskSizeText, TruncatesToWholeGiB) {
  EXPECT_EQ(diskSizeText(128035676160), "119 Gb");     // 119.24 GiB
  EXPECT_EQ(diskSizeText(120LL * 1073741824 - 1), "119 Gb");
  EXPECT_EQ(diskSizeText(120LL * 1073741824), "120 Gb");
  EXPECT_EQ(diskSizeText(1073741823), "0 Gb");
}

class CheckDrivesTest : public testing::CheckTest {
 protected:
  std::vector<ActualParam> records() { return actualParams.records(); }
  DriveCheck probe() { return checkDrives(*info.current(), components, actualParams, driveSize); }
};

TEST_F(CheckDrivesTest, RecordsTheDataPartitionSize) {
  useProduct(R"([{"name": "ai_processor", "type": "jetson_nano", "data_storage": "119 Gb",
                  "data_storage_dev": "nvme0n1", "data_storage_point": "/data"}])");
  commands.out = kListing;
  probe();
  ASSERT_EQ(commands.calls.size(), 1u);
  EXPECT_EQ(commands.calls[0], (std::vector<std::string>{"lsblk", "-P", "-b", "-o",
                                                         "NAME,KNAME,SIZE,TYPE,MOUNTPOINT,PKNAME"}));
  ASSERT_EQ(records().size(), 1u);
  const ActualParam p = records()[0];
  EXPECT_EQ(p.PartNumber + "/" + p.Revision + "/" + p.ComponentName + "/" + p.ParamName, "P/A/ai_processor/data_storage");
  EXPECT_EQ(p.ParamValue, "119 Gb");
  EXPECT_FALSE(p.NewParam);
  EXPECT_EQ(driveSize.get(), "119 Gb");
  EXPECT_EQ(probe().verdict, "passed");

  // The partition gone, or no listing at all: the size of before does not
  // stand; the row says why, failed as the check's verdict.
  const struct {
    const char* what;
    std::string listing;
    Status run;
    std::string value;
  } gone[] = {
      {"partition lost", "NAME=\"nvme0n1\" SIZE=\"128035676160\" TYPE=\"disk\"\n", Status::OK(),
       "no partition of \"nvme0n1\" found"},
      {"lsblk fails", "", Status::Unavailable("exit status 1"), "the drive listing (lsblk) failed: exit status 1"},
  };
  for (const auto& c : gone) {
    commands.out = c.listing;
    commands.result = c.run;
    EXPECT_EQ(probe().verdict, "failed") << c.what;
    ASSERT_EQ(records().size(), 1u) << c.what;
    EXPECT_EQ(records()[0].ParamValue, c.value);
    EXPECT_EQ(records()[0].Status, "failed");
  }
}

TEST_F(CheckDrivesTest, EdgeCases) {
  // Only a whole disk with the prefix: no size recorded.
  useProduct(R"([{"name": "ai_processor", "type": "jetson_orinnx", "data_storage": "465 Gb",
                  "data_storage_dev": "sda", "data_storage_point": "/data"}])");
  commands.out = kListing;
  probe();
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].ParamValue, "no partition of \"sda\" found");

  // A missing key ends the probe before lsblk runs.
  useProduct(R"([{"name": "ai_processor", "type": "jetson_nano", "data_storage": "119 Gb",
                  "data_storage_point": "/data"}])");
  probe();
  EXPECT_EQ(commands.calls.size(), 1u);

  // No Jetson module: every partition matches; an unparsable size keeps the
  // text of the probe before.
  useProduct("[]");
  commands.out = "NAME=\"zz1\" SIZE=\"12x\" TYPE=\"part\"\n";
  probe();
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].ParamValue, driveSize.get());

  // lsblk failing, for a product without a Jetson module: the size of the
  // probe before is gone, nothing is recorded and there is no verdict.
  commands.result = Status::NotFound("exec: \"lsblk\": executable file not found in $PATH");
  EXPECT_FALSE(probe().verdict.has_value());
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace act
