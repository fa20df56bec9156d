// The product pages: the product page, the connect request and the three
// fragment requests the page sends as the operator picks model, part number
// and revision.
//
// Every pick is written at once into the in-memory product info record (not
// saved). Handlers run on concurrent request tasks; each change to the record
// is applied whole (ProductInfoStore::update), and the tree is read from one catalog
// snapshot per request.
#pragma once

#include <optional>
#include <string>

#include "activation/activation_context.h"
#include "productdata/catalog.h"
#include "service/http.h"

namespace act {

// "/product": the stored product when part number, revision and serial number
// are all set, else the selection tree; rebuilds the menu first. Also
// "Steps" and "Activated" of the last activation (none, and false, when
// there was none since start-up or deactivation), "LastActivation" (there
// was one) and "OfferActivation" (the stored product's last activation
// failed, or it was chosen and never activated).
void onProduct(ActivationContext& context, const Request& request, Response& response);
// "/product/connect": asks for the serial number and downloads the catalog
// side by side, reads the catalog (each failure logged), then always renders
// "activation", with the failures also in SerialNumberError and CatalogError
// (empty when none), CatalogDate, when the catalog in use was last downloaded
// (the last successful connect's time, also for an unchanged catalog), and
// CatalogOwnDate, the catalog's own date ("" when it carries none).
void onConnect(ActivationContext& context, const Request& request, Response& response);
// "/product/load-part-numbers?model=": stores the model; renders "partNumbers".
void onLoadPartNumbers(ActivationContext& context, const Request& request, Response& response);
// "/product/load-revisions?partNumber=": stores the part number; renders "revisions".
void onLoadRevisions(ActivationContext& context, const Request& request, Response& response);
// "/product/load-name?partNumber=&revision=": stores revision, name and unique
// id and sets the QC tests; renders "name". A pair the tree lacks changes
// nothing and renders an empty name.
void onLoadName(ActivationContext& context, const Request& request, Response& response);

// The leaf of catalog's tree for the pair: for each model in order, its first
// node with partNumber, searched for revision. Nothing when no model holds it.
std::optional<PageRevision> getRevision(const Catalog& catalog, const std::string& partNumber,
                                        const std::string& revision);

}  // namespace act
