/*
 * Asks the kernel for link-layer interface entries and the host name, afresh on each call. The
 * entries are gathered in a map keyed by interface index, which gives the ascending order callers
 * expect.
 */
#include "platform/network.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/system_error.h"

namespace act {

Status SystemNetwork::interfaces(std::vector<NetInterface>* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return systemError("route ip+net", errno);
  std::map<int, NetInterface> byIndex;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs may give an entry no address, so null is tested before the family is read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    NetInterface& iface = byIndex[ll->sll_ifindex];
    iface.index = ll->sll_ifindex;
    iface.name = it->ifa_name;
    iface.up = (it->ifa_flags & IFF_UP) != 0;
    iface.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    // The length is capped at the size of sll_addr, so the copy stays inside that array.
    iface.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
  }
  freeifaddrs(list);
  out->clear();
  for (auto& [index, iface] : byIndex) out->push_back(std::move(iface));
  return Status::OK();
}

std::string SystemNetwork::hostName() {
  char name[256] = {};
  // The last byte stays zero, so name is terminated even if the call truncates it.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace act
