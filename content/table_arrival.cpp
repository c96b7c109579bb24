/*
 * Supplies the desktop table arrival, where every table counts as present and each request does
 * nothing.
 */
#include "content/table_arrival.h"

namespace content {
namespace {

class TTablesAtHand : public TTableArrival {
 public:
  bool Arrived(const std::string&) override { return true; }
  void Request(const std::string&) override {}
};

}  // namespace

TTableArrival& TablesAtHand() {
  static TTablesAtHand tables;
  return tables;
}

}  // namespace content
