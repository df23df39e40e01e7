#pragma once
// Reads what a screen reader sees of a running program: its accessible tree
// and the events it sends, through testing/a11y_probe.py (pyatspi) on the
// accessibility bus of the current D-Bus session (scripts/test.sh gives one).
//
// The probed program answers every question of the bus itself, so a window in
// the test's own process must keep its event loop running while the probe
// reads: `pump` is called repeatedly until the probe ends (pass one that runs
// wxYield; for another process pass one that sleeps briefly).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tidelark::testing {

struct A11yNode {
    int depth = 0;
    std::string role;  // as AT-SPI names it: "push button", "table cell", "status bar"
    std::string name;
    std::string text;  // the text interface's content, if the object has one
    std::vector<std::string> states;  // "showing", "focused", "selected", "expanded", …

    bool has_state(const std::string& state) const;
};

struct A11yEvent {
    std::string type;  // "object:state-changed:showing", "object:property-change:accessible-name"
    int detail = 0;    // 1 became showing, 0 hidden
    std::string role;
    std::string name;
};

// Whether the probe can run here (/usr/bin/python3 with pyatspi and a D-Bus
// session); tests skip with this reason when it cannot.
bool a11y_probe_available(std::string* reason = nullptr);

// The accessible tree of process `pid`, depth first. Throws std::runtime_error
// naming the cause when the probe fails or runs longer than `timeout`.
std::vector<A11yNode> read_a11y_tree(int pid, const std::function<void()>& pump,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Listens for `listen_for` to events of process `pid`; calls `trigger` once
// the listener is ready, then returns what arrived.
std::vector<A11yEvent> collect_a11y_events(int pid, const std::function<void()>& trigger,
                                           const std::function<void()>& pump, std::chrono::milliseconds listen_for);

// Nodes of `tree` with that role and name.
std::vector<A11yNode> find_nodes(const std::vector<A11yNode>& tree, const std::string& role,
                                 const std::string& name);

// The names of the nodes below the first node of that role and name (the
// rows of a list, the items of a tree), in order, of the given role.
std::vector<std::string> child_names(const std::vector<A11yNode>& tree, const std::string& role,
                                     const std::string& name, const std::string& child_role);

}  // namespace tidelark::testing
