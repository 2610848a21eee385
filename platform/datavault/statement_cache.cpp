// Prepared statements of one connection, kept for reuse by their SQL text.
#include "platform/datavault/connection.h"

namespace dv::detail {

CachedStatement* StatementCache::find(std::string_view sql) {
  auto it = index_.find(sql);
  if (it == index_.end()) return nullptr;
  // Moves the hit to the front, which keeps the least recently used entry last. A splice leaves
  // list iterators valid, so the index needs no update.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->get();
}

CachedStatement* StatementCache::add(std::unique_ptr<CachedStatement> st) {
  if (order_.size() >= kCapacity) {
    CachedStatement* oldest = order_.back().get();
    // Must precede pop_back, which destroys the text used as the key here.
    index_.erase(oldest->sql);
    mysql_stmt_close(oldest->stmt);
    order_.pop_back();
  }
  order_.push_front(std::move(st));
  index_.emplace(order_.front()->sql, order_.begin());
  return order_.front().get();
}

// Closes and destroys the statement, so the caller's pointer is dead afterwards. An unknown text
// changes nothing.
void StatementCache::remove(CachedStatement* st) {
  auto it = index_.find(std::string_view(st->sql));
  if (it == index_.end()) return;
  auto pos = it->second;
  index_.erase(it);
  mysql_stmt_close((*pos)->stmt);
  order_.erase(pos);
}

void StatementCache::clear() {
  for (auto& st : order_) mysql_stmt_close(st->stmt);
  order_.clear();
  index_.clear();
}

}  // namespace dv::detail
