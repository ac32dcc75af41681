#pragma once
// The graph store's writes share the store's unit of writes (see kivo/store/transaction.hpp).
#include "kivo/store/transaction.hpp"

namespace kivo::store::graph::detail {

using kivo::store::in_transaction;

}  // namespace kivo::store::graph::detail
