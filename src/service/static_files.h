// Serving the files of one folder (the style sheets and scripts under css/).
//
// A request never reaches a file outside the folder: ".." segments, escaped
// separators, absolute paths and symbolic links that lead out all give 404.
// Stateless; safe from many threads.
#pragma once

#include <string>

#include "service/http.h"

namespace act {

// Answers request with the file of folder named by request.path minus its first
// prefixLength characters: the file with a content type from its extension and
// Last-Modified (304 when If-Modified-Since is not older), a listing for a
// folder, a redirect to "name/" for a folder named without its slash, 404 for
// nothing. Range requests are cut by the server from the full reply.
void serveStaticFile(const std::string& folder, size_t prefixLength, const Request& request, Response& response);

// The content type for a file name's extension, or "" when unknown.
std::string contentTypeForExtension(const std::string& name);

}  // namespace act
