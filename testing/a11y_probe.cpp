#include "testing/a11y_probe.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace tidelark::testing {

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";

std::string probe_script() { return source_path("testing/a11y_probe.py").string(); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Runs the probe, pumping until it ends; `on_output` sees its output so far
// after every pump and may act on it.
ProcessResult run_probe(const std::vector<std::string>& args, const std::function<void()>& pump,
                        std::chrono::milliseconds timeout, const std::function<void(const std::string&)>& on_output) {
    std::vector<std::string> argv{PYTHON, probe_script()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnedProcess probe(argv, {{"NO_AT_BRIDGE", std::nullopt}});
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!probe.finished()) {
        if (std::chrono::steady_clock::now() > deadline) {
            probe.terminate();
            throw std::runtime_error("the accessibility probe did not finish in time");
        }
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (on_output) on_output(probe.stdout_text());
    }
    ProcessResult result = probe.wait();
    if (result.exit_code() != 0) {
        throw std::runtime_error("the accessibility probe failed (" + std::to_string(result.exit_code()) +
                                 "): " + result.stderr_text);
    }
    return result;
}

}  // namespace

bool A11yNode::has_state(const std::string& state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool a11y_probe_available(std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason != nullptr) *reason = why;
        return false;
    };
    if (access(PYTHON, X_OK) != 0) return fail("no /usr/bin/python3");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') return fail("no D-Bus session (run under scripts/test.sh)");
    if (std::getenv("NO_AT_BRIDGE") != nullptr) return fail("NO_AT_BRIDGE is set");
    const ProcessResult check = run_process({PYTHON, "-c", "import pyatspi"});
    if (check.exit_code() != 0) return fail("pyatspi is not installed: " + check.stderr_text);
    return true;
}

std::vector<A11yNode> read_a11y_tree(int pid, const std::function<void()>& pump, std::chrono::milliseconds timeout) {
    const ProcessResult result = run_probe({"tree", std::to_string(pid)}, pump, timeout, nullptr);
    std::vector<A11yNode> nodes;
    for (const std::string& line : lines_of(result.stdout_text)) {
        const auto json = nlohmann::json::parse(line);
        A11yNode node;
        node.depth = json.at("depth").get<int>();
        node.role = json.at("role").get<std::string>();
        node.name = json.at("name").get<std::string>();
        node.text = json.at("text").get<std::string>();
        node.states = json.at("states").get<std::vector<std::string>>();
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::vector<A11yEvent> collect_a11y_events(int pid, const std::function<void()>& trigger,
                                           const std::function<void()>& pump, std::chrono::milliseconds listen_for) {
    bool triggered = false;
    const double seconds = static_cast<double>(listen_for.count()) / 1000.0;
    const ProcessResult result = run_probe(
        {"events", std::to_string(pid), std::to_string(seconds)}, pump, listen_for + std::chrono::seconds(30),
        [&](const std::string& output) {
            if (!triggered && output.find("ready\n") != std::string::npos) {
                triggered = true;
                trigger();
            }
        });
    if (!triggered) throw std::runtime_error("the accessibility probe never became ready");
    std::vector<A11yEvent> events;
    for (const std::string& line : lines_of(result.stdout_text)) {
        if (line == "ready") continue;
        const auto json = nlohmann::json::parse(line);
        events.push_back({json.at("type").get<std::string>(), json.at("detail").get<int>(),
                          json.at("role").get<std::string>(), json.at("name").get<std::string>()});
    }
    return events;
}

std::vector<A11yNode> find_nodes(const std::vector<A11yNode>& tree, const std::string& role, const std::string& name) {
    std::vector<A11yNode> found;
    for (const A11yNode& node : tree) {
        if (node.role == role && node.name == name) found.push_back(node);
    }
    return found;
}

std::vector<std::string> child_names(const std::vector<A11yNode>& tree, const std::string& role,
                                     const std::string& name, const std::string& child_role) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].role != role || tree[i].name != name) continue;
        for (std::size_t j = i + 1; j < tree.size() && tree[j].depth > tree[i].depth; ++j) {
            if (tree[j].role == child_role && !tree[j].name.empty()) names.push_back(tree[j].name);
        }
        break;
    }
    return names;
}

}  // namespace tidelark::testing
