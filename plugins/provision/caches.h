#pragma once
// The plug-in's process-wide caches of what its list dialogs show: deploy tasks, configuration
// templates and software images. A cache holds records by id and, beside them, an order deque of
// pointers that is the dialog's row order (row i is the record at position i).
//
// Easy to get wrong: every pointer of an order deque points into its cache's map, so entries go in
// and out of both together; `update` may leave a record in the map that the order never shows.
// The caches are used on the GUI thread only (requests on workers bring records back, the form
// applies them); the software cache's lock guards its rebuilds.
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "plugins/provision/records.h"

namespace qarv::provision {

// The shape shared by the task and template caches: records by id and their row order.
template <class Record>
class ProvisionCache {
 public:
  using Order = std::deque<Record*>;

  // Stores a copy under its id; only a new id gets a row, at the back or the front.
  void add(bool atBack, const Record& record) {
    auto [it, inserted] = map_.emplace(record.id, record);
    if (!inserted) return;
    if (atBack)
      order_.push_back(&it->second);
    else
      order_.push_front(&it->second);
  }
  // The stored record of the id, or false.
  bool find(int id, Record*& out) {
    auto it = map_.find(id);
    if (it == map_.end()) return false;
    out = &it->second;
    return true;
  }
  // Removes the id's row (if it has one) and then its record.
  void erase(int id) {
    auto it = map_.find(id);
    if (it == map_.end()) return;
    for (auto o = order_.begin(); o != order_.end(); ++o) {
      if (*o == &it->second) {
        order_.erase(o);
        break;
      }
    }
    map_.erase(it);
  }
  // Replaces the stored record of its id; an id not cached gets a record but no row.
  void update(const Record& record) { map_[record.id] = record; }
  void clear() {
    order_.clear();
    map_.clear();
  }

 protected:
  std::map<int, Record> map_;
  Order order_;
};

using TaskDeque = std::deque<TaskData*>;
using TemplateDeque = std::deque<DevTemplateData*>;
using SoftwareDeque = std::deque<SoftwareData*>;

class GTaskDeque : public ProvisionCache<TaskData> {
 public:
  static GTaskDeque* getInstance();
  static void releaseInstance();

  void addTask(bool atBack, const TaskData& task) { add(atBack, task); }
  bool findTask(int id, TaskData*& out) { return find(id, out); }
  void eraseTask(int id) { erase(id); }
  void updateTask(const TaskData& task) { update(task); }

  std::map<int, TaskData>& taskMap = map_;
  TaskDeque& taskDeque = order_;
};

class GTemplateDeque : public ProvisionCache<DevTemplateData> {
 public:
  static GTemplateDeque* getInstance();
  static void releaseInstance();

  void addTemplate(bool atBack, const DevTemplateData& t) { add(atBack, t); }
  bool findTemplate(int id, DevTemplateData*& out) { return find(id, out); }
  void eraseTemplate(int id) { erase(id); }
  void updateTemplate(const DevTemplateData& t) { update(t); }
  // A template of exactly this name (case counts).
  bool isNameExist(const std::string& name) const;

  std::map<int, DevTemplateData>& templateMap = map_;
  TemplateDeque& templateDeque = order_;
};

// The software library dialog owns the records; the cache only mirrors their order and is rebuilt
// under its lock whenever the dialog's vector changes.
class GSoftwareDeque {
 public:
  static GSoftwareDeque* getInstance();

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  // Empties the order; the records stay with the dialog.
  void clear() { softwareDeque.clear(); }

  SoftwareDeque softwareDeque;

 private:
  std::mutex mutex_;
};

}  // namespace qarv::provision
