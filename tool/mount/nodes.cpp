/*
 * Keeps two maps in step: byName_ leads from a folder's number and a name to a node, nodes_ back
 * from the node to its name and lookup count. A node whose name went stays in nodes_ alone until
 * its lookups are forgotten.
 */
#include "mount/nodes.h"

namespace tool {

uint64_t Nodes::lookUp(uint64_t folder, const std::string& name) {
  Name key{folder, name};
  // next_ is used up only when the name is new, and no number is given twice.
  auto [it, made] = byName_.try_emplace(key, next_);
  if (made) nodes_[next_++].name = std::move(key);
  ++nodes_[it->second].lookups;
  return it->second;
}

void Nodes::forget(uint64_t node, uint64_t count) {
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  Node& n = it->second;
  n.lookups = count < n.lookups ? n.lookups - count : 0;
  if (n.lookups > 0) return;
  // An unlinked node's old name may belong to a newer node by now, whose entry must stay.
  if (n.linked) byName_.erase(n.name);
  nodes_.erase(it);
}

bool Nodes::path(uint64_t node, std::string& out) const {
  if (node == kRoot) {
    out.assign(1, '/');
    return true;
  }
  auto it = nodes_.find(node);
  if (it == nodes_.end() || !it->second.linked) return false;
  const auto& [folder, name] = it->second.name;
  if (folder == kRoot) {
    out.clear();
  } else if (!path(folder, out)) {
    return false;
  }
  out += '/';
  out += name;
  return true;
}

void Nodes::unlink(uint64_t folder, const std::string& name) {
  auto it = byName_.find({folder, name});
  if (it == byName_.end()) return;
  nodes_[it->second].linked = false;
  byName_.erase(it);
}

void Nodes::rename(uint64_t folder, const std::string& name, uint64_t newFolder, const std::string& newName) {
  // Without this, unlink() below would take the node's own name away.
  if (folder == newFolder && name == newName) return;
  unlink(newFolder, newName);
  auto from = byName_.find({folder, name});
  if (from == byName_.end()) return;
  uint64_t node = from->second;
  byName_.erase(from);
  Name key{newFolder, newName};
  byName_[key] = node;
  nodes_[node].name = std::move(key);
}

}  // namespace tool
