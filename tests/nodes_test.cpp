// The mount's node numbers: what path each stands for as names are looked
// up, renamed, removed and forgotten by the kernel.
#include "mount/nodes.h"

#include <gtest/gtest.h>

namespace {

using tool::Nodes;

std::string pathOf(const Nodes& nodes, uint64_t node) {
  std::string path;
  return nodes.path(node, path) ? path : "(none)";
}

TEST(Nodes, EachNameHasOneNodeUntilTheKernelForgetsEveryLookup) {
  Nodes nodes;
  EXPECT_EQ(pathOf(nodes, Nodes::kRoot), "/");
  uint64_t disk = nodes.lookUp(Nodes::kRoot, "disk00");
  uint64_t file = nodes.lookUp(disk, "GAME.BAS");
  EXPECT_EQ(pathOf(nodes, disk), "/disk00");
  EXPECT_EQ(pathOf(nodes, file), "/disk00/GAME.BAS");
  EXPECT_EQ(nodes.lookUp(disk, "GAME.BAS"), file);
  EXPECT_NE(nodes.lookUp(disk, "game.bas"), file);  // the name as looked up
  nodes.forget(file, 1);
  EXPECT_EQ(pathOf(nodes, file), "/disk00/GAME.BAS");  // one lookup left
  nodes.forget(file, 1);
  EXPECT_EQ(pathOf(nodes, file), "(none)");
  uint64_t again = nodes.lookUp(disk, "GAME.BAS");
  EXPECT_NE(again, file);  // numbers are never given twice
  nodes.forget(Nodes::kRoot, 5);
  EXPECT_EQ(pathOf(nodes, Nodes::kRoot), "/");
}

TEST(Nodes, ARenameMovesTheNodeAndTheNameItReplacesLosesItsOwn) {
  Nodes nodes;
  uint64_t a = nodes.lookUp(Nodes::kRoot, "A");
  uint64_t b = nodes.lookUp(Nodes::kRoot, "B");
  nodes.rename(Nodes::kRoot, "A", Nodes::kRoot, "B");
  EXPECT_EQ(pathOf(nodes, a), "/B");
  EXPECT_EQ(pathOf(nodes, b), "(none)");  // an open file keeps its handle
  EXPECT_EQ(nodes.lookUp(Nodes::kRoot, "B"), a);
  EXPECT_NE(nodes.lookUp(Nodes::kRoot, "A"), a);
  // A name not known to the kernel renamed over one it knows.
  nodes.rename(Nodes::kRoot, "UNSEEN", Nodes::kRoot, "B");
  EXPECT_EQ(pathOf(nodes, a), "(none)");
  nodes.rename(Nodes::kRoot, "A", Nodes::kRoot, "A");
  EXPECT_NE(pathOf(nodes, nodes.lookUp(Nodes::kRoot, "A")), "(none)");
}

TEST(Nodes, ARemovedNameLeavesItsNodeWithNoPathAndANewNodeForTheName) {
  Nodes nodes;
  uint64_t disk = nodes.lookUp(Nodes::kRoot, "disk01");
  uint64_t file = nodes.lookUp(disk, "NOTE.TXT");
  nodes.unlink(disk, "NOTE.TXT");
  EXPECT_EQ(pathOf(nodes, file), "(none)");
  uint64_t made = nodes.lookUp(disk, "NOTE.TXT");
  EXPECT_NE(made, file);
  nodes.forget(file, 1);  // the removed node goes without touching the new one
  EXPECT_EQ(pathOf(nodes, made), "/disk01/NOTE.TXT");
}

}  // namespace
