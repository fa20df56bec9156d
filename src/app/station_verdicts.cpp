#include "app/station_verdicts.h"

#include "productdata/qc_table.h"

namespace act {

void StationVerdicts::markMenu(Station station, const std::string& status) {
  menu_.mark(std::string(qcTest(station).testKey), status);
}

}  // namespace act
