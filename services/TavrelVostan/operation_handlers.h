// The four operations of the geo-layer interface as this service answers
// them, from the cache. The service class's operation methods call them
// after the day-log line; answers are built with plain new and released by
// the request thread after sending.
#pragma once

#include <string>
#include <vector>

class ns1__getLayers;
class ns1__getLayersResponse;
class ns1__getGeoObjects;
class ns1__getGeoObjectsResponse;
class ns1__performAction;
class ns1__performActionResponse;
class ns1__registerForUpdate;
class ns1__registerForUpdateResponse;
class ns3__customAction;

// Every layer of the cache in ascending id with its visible objects: 0, or
// -1 without a request or when the list cannot be made.
int AnswerGetLayers(const ns1__getLayers* request, ns1__getLayersResponse& answer);
// The visible objects of one layer (0: of all layers), inside the box when
// all four corners are given: 0, or -1 likewise.
int AnswerGetGeoObjects(const ns1__getGeoObjects* request, ns1__getGeoObjectsResponse& answer);
// The school layer's two tables as a table-view status: 0, or 13 without a
// request. Status -1 for an object id below 1.
int AnswerPerformAction(const ns1__performAction* request, ns1__performActionResponse& answer);
// Acknowledged and kept nowhere: 0, or 13 without a request.
int AnswerRegisterForUpdate(const ns1__registerForUpdate* request, ns1__registerForUpdateResponse& answer);

// The most entries a people-table request (action 2 of the school layer)
// may carry; more are refused with a Client fault.
constexpr size_t kMaxPeopleEntries = 1000;
// True for a people-table request with more than kMaxPeopleEntries entries,
// of any type.
bool TooManyPeopleEntries(const ns1__performAction* request);

// The texts of the action's string entries, in request order; entries of
// another type are skipped. Null when the action has no "actionData".
bool ActionEntries(const ns3__customAction* action, std::vector<std::string>* entries);
