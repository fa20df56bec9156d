// The index page ("/", also every path no route names) and the menu ("/menu").
#pragma once

#include "service/http.h"

namespace act {

void onIndex(const Request& request, Response& response);
void onMenu(const Request& request, Response& response);
// The menu page as kept from its last rendering, when nothing it shows has
// changed since; returns false (and writes nothing) otherwise. Never waits.
bool onMenuKept(const Request& request, Response& response);

}  // namespace act
