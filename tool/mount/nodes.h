// The kernel's numbers for the mount's folders and files: each the name in
// a folder that it was looked up (or listed) under, kept while the kernel
// holds it, and forgotten as the kernel forgets its lookups.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace tool {

class Nodes {
 public:
  static constexpr uint64_t kRoot = 1;  // the mount's folder, never forgotten

  // The node of the name in the folder, made when it is new, with one more
  // lookup counted.
  uint64_t lookUp(uint64_t folder, const std::string& name);
  // The kernel lets go of count lookups of the node; at none it goes.
  void forget(uint64_t node, uint64_t count);
  bool known(uint64_t node) const { return node == kRoot || nodes_.count(node) != 0; }
  // The node's path below the mount ("/", "/NAME", "/disk00/NAME"); false
  // for a node not known or whose name went.
  bool path(uint64_t node, std::string& out) const;
  // The name went (its file's handles keep it): its node has no path now.
  void unlink(uint64_t folder, const std::string& name);
  // The node of the old name takes the new one; one that had it has none.
  void rename(uint64_t folder, const std::string& name, uint64_t newFolder, const std::string& newName);

 private:
  using Name = std::pair<uint64_t, std::string>;
  struct Node {
    Name name;
    uint64_t lookups = 0;
    bool linked = true;
  };
  std::unordered_map<uint64_t, Node> nodes_;
  std::map<Name, uint64_t> byName_;
  uint64_t next_ = kRoot + 1;
};

}  // namespace tool
