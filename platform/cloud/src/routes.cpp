/*
 * Collects the routes of all families into one table and looks them up by host, method and path.
 * Lookup is a linear scan in registration order and the first match wins, so an earlier wildcard
 * hides a later route it covers.
 */
#include "routes.h"

namespace standin {

// One line per route family; each family lives in its own routes_<family>.cpp.
void registerProbeRoutes(RouteTable &table);
void registerApiRoutes(RouteTable &table);
void registerMediaRoutes(RouteTable &table);
void registerAccountRoutes(RouteTable &table);
void registerStatsRoutes(RouteTable &table);
void registerFileRoutes(RouteTable &table);
void registerDeviceRoutes(RouteTable &table);

void registerAllRoutes(RouteTable &table)
{
    registerProbeRoutes(table);
    registerApiRoutes(table);
    registerMediaRoutes(table);
    registerAccountRoutes(table);
    registerStatsRoutes(table);
    registerFileRoutes(table);
    registerDeviceRoutes(table);
}

// Indexed by the value of Host, so the order must follow the enum: index 2 is "processor" for
// Host::Processor.
static const char *const kHostNames[] = {"api", "business", "processor", "account",
                                         "files", "stats", "media"};

const char *hostName(Host host)
{
    const int n = static_cast<int>(host);
    return n >= 0 && n < static_cast<int>(Host::Count) ? kHostNames[n] : "?";
}

bool hostFromName(const std::string &name, Host *out)
{
    for (int n = 0; n < static_cast<int>(Host::Count); ++n) {
        if (name == kHostNames[n]) {
            *out = static_cast<Host>(n);
            return true;
        }
    }
    return false;
}

void RouteTable::addSigned(Host host, const std::string &method, const std::string &path, SignedHandler h)
{
    // Just one handler is set, and isSigned tells which one may be called.
    routes_.push_back(Route{host, method, path, true, std::move(h), nullptr});
}

void RouteTable::addPlain(Host host, const std::string &method, const std::string &path, PlainHandler h)
{
    routes_.push_back(Route{host, method, path, false, nullptr, std::move(h)});
}

// The result points into the vector, so adding a route afterwards can leave it dangling.
const Route *RouteTable::find(Host host, const std::string &method, const std::string &path) const
{
    for (const Route &r : routes_) {
        if (r.host != host || r.method != method)
            continue;
        if (!r.path.empty() && r.path.back() == '*') {
            if (path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) == 0)
                return &r;
        } else if (r.path == path) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace standin
