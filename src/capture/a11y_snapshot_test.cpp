#include "capture/a11y_capture.h"
#include "capture/a11y_snapshot.h"
#include "capture/role_map.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace vx::capture {
namespace {

using namespace std::chrono_literals;

// A tree of fixture elements; nodes point into it. `described` counts info() calls per element.
struct FakeElement {
    RawElementInfo info;
    FakeElement* parent = nullptr;
    std::deque<FakeElement> children;
    int described = 0;
    std::chrono::milliseconds cost{0};  // how far describing it moves the fake clock

    FakeElement& add(std::string role, std::optional<std::string> name = std::nullopt) {
        auto& child = children.emplace_back();
        child.info.role = std::move(role);
        child.info.name = std::move(name);
        child.info.rect = RawElementInfo::Rect{0, 0, 10, 10};
        child.parent = this;
        return child;
    }
};

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
};

class FakeNode final : public A11yNode {
public:
    FakeNode(FakeElement* e, FakeClock* clock) : m_e(e), m_clock(clock) {}
    RawElementInfo info() override {
        ++m_e->described;
        m_clock->now += m_e->cost;
        return m_e->info;
    }
    std::unique_ptr<A11yNode> parent() override { return wrap(m_e->parent); }
    std::unique_ptr<A11yNode> first_child() override {
        return m_e->children.empty() ? nullptr : wrap(&m_e->children.front());
    }
    std::unique_ptr<A11yNode> next_sibling() override {
        if (m_e->parent == nullptr) return nullptr;
        auto& siblings = m_e->parent->children;
        for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
            if (&siblings[i] == m_e) return wrap(&siblings[i + 1]);
        return nullptr;
    }

private:
    std::unique_ptr<A11yNode> wrap(FakeElement* e) {
        if (e == nullptr) return nullptr;
        return std::make_unique<FakeNode>(e, m_clock);
    }
    FakeElement* m_e;
    FakeClock* m_clock;
};

struct FakeTree final : A11yTree {
    FakeElement* focus = nullptr;
    FakeElement* window = nullptr;
    FakeElement* at_point = nullptr;
    std::optional<std::string> title;
    FakeClock clock;
    std::pair<std::int32_t, std::int32_t> asked{};

    std::unique_ptr<A11yNode> focused() override { return wrap(focus); }
    std::unique_ptr<A11yNode> foreground_window() override { return wrap(window); }
    std::optional<std::string> foreground_window_title() override { return title; }
    std::unique_ptr<A11yNode> element_at(std::int32_t x, std::int32_t y) override {
        asked = {x, y};
        return wrap(at_point);
    }
    std::unique_ptr<A11yNode> wrap(FakeElement* e) {
        if (e == nullptr) return nullptr;
        return std::make_unique<FakeNode>(e, &clock);
    }
    MonotonicNow now() {
        return [this] { return clock.now; };
    }
};

// Built piecewise: GCC 12 at -O3 warns falsely on "literal" + std::to_string(...).
std::string numbered(const char* prefix, int n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

std::vector<std::string> names(const A11ySnapshot& s) {
    std::vector<std::string> out;
    for (const auto& e : s.elements) out.push_back(e.name.value_or("?"));
    return out;
}

TEST(A11ySnapshot, ElementRules) {
    struct Case {
        RawElementInfo raw;
        A11yElement expected;
    };
    A11yElement unknown;
    unknown.role = "unknown";
    const Case cases[] = {
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, unknown},
        {{"", "", "", RawElementInfo::Rect{5, 5, 5, 5}}, unknown},
        {{"edit", "Name", "v", RawElementInfo::Rect{-10, 20, 90, 70}},
         {"edit", "Name", "v", A11yBounds{-10, 20, 100, 50}}},
        {{"pane", std::nullopt, std::nullopt, RawElementInfo::Rect{0, 0, 100, 0}}, {"pane", {}, {}, {}}},
        {{"pane", std::nullopt, std::nullopt, RawElementInfo::Rect{10, 10, 0, 20}}, {"pane", {}, {}, {}}},
        // Width computed in 64 bits: no overflow from extreme 32-bit edges.
        {{"pane", std::nullopt, std::nullopt,
          RawElementInfo::Rect{std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max(),
                               1}},
         {"pane", {}, {}, A11yBounds{-2147483648.0, 0, 4294967295.0, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(make_element(c.raw), c.expected);
}

TEST(A11ySnapshot, KeptRolesIgnoreCaseAndSurroundingSpace) {
    for (const char* role :
         {"link",       "edit",         "button",       "slider",    "spinner",       "document",  "tab item",
          "hyperlink",  "combo box",    "list item",    "tree item", "menu item",     "check box", "data item",
          "hyper link", "split button", "radio button", "Button",    "  list item\t", "EDIT"})
        EXPECT_TRUE(is_kept_role(role)) << role;
    for (const char* role : {"unknown", "", "pane", "window", "text",
                             "Schaltfl\xc3\xa4"
                             "che",
                             "list  item", "buttons", "b utton"})
        EXPECT_FALSE(is_kept_role(role)) << role;
}

TEST(A11ySnapshot, FocusChainGivesPathsOutermostFirst) {
    FakeElement root;
    root.info.role = "window";
    auto& pane = root.add("pane");
    auto& button = pane.add("button", "OK");
    FakeTree tree;
    tree.focus = &button;
    auto snapshot = take_snapshot(tree, 7, tree.now());
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->nodes.size(), 3u);
    EXPECT_EQ(snapshot->nodes[0].element.name, "OK");
    EXPECT_EQ(snapshot->nodes[0].path, "window/pane/button");
    EXPECT_EQ(snapshot->nodes[1].path, "window/pane");
    EXPECT_EQ(snapshot->nodes[2].path, "window");
    // No foreground window: no elements and no title member.
    auto json = snapshot_json(*snapshot);
    EXPECT_FALSE(json.contains("elements"));
    EXPECT_FALSE(json.contains("window_title"));
    EXPECT_TRUE(json.contains("nodes"));
}

TEST(A11ySnapshot, FocusChainStopsAtSixNodes) {
    FakeElement root;
    root.info.role = "r0";
    FakeElement* deepest = &root;
    for (int i = 1; i < 10; ++i) deepest = &deepest->add(numbered("r", i));
    FakeTree tree;
    tree.focus = deepest;
    auto snapshot = take_snapshot(tree, 0, tree.now());
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->nodes.size(), 6u);
    EXPECT_EQ(snapshot->nodes[0].path, "r4/r5/r6/r7/r8/r9");
    EXPECT_EQ(snapshot->nodes[5].path, "r4");
}

TEST(A11ySnapshot, NoFocusedElementNoSnapshot) {
    FakeElement window;
    window.add("button", "b");
    FakeTree tree;
    tree.window = &window;
    EXPECT_FALSE(take_snapshot(tree, 0, tree.now()));
    EXPECT_EQ(window.children[0].described, 0);
}

TEST(A11ySnapshot, WalkIsBreadthFirstAndKeepsOnlyOperableRoles) {
    FakeElement window;
    window.info.role = "button";  // would be kept, were the window itself described
    window.info.name = "the window";
    auto& toolbar = window.add("tool bar", "toolbar");
    toolbar.add("Button", "save");
    toolbar.add("", "nameless role");  // reads "unknown": not kept, its children still walked
    toolbar.children[1].add(" list item ", "item under unknown");
    auto& body = window.add("pane", "body");
    body.add("edit", "field");
    window.add("hyperlink", "top link");
    FakeElement elsewhere;
    elsewhere.info.role = "edit";
    FakeTree tree;
    tree.focus = &elsewhere;
    tree.window = &window;
    tree.title = "Window title";
    auto snapshot = take_snapshot(tree, 0, tree.now());
    ASSERT_TRUE(snapshot);
    // Each element queues its first child, then its next sibling.
    EXPECT_EQ(names(*snapshot), (std::vector<std::string>{"save", "field", "top link", "item under unknown"}));
    EXPECT_EQ(snapshot->elements[3].role, " list item ");  // kept as reported
    EXPECT_EQ(window.described, 0);
    EXPECT_EQ(snapshot->window_title, "Window title");
}

TEST(A11ySnapshot, WalkStopsBelowDepthTwelve) {
    FakeElement window;
    FakeElement* level = &window;
    std::vector<FakeElement*> chain;
    for (int depth = 0; depth <= 14; ++depth) {
        level = &level->add("button", numbered("d", depth));
        chain.push_back(level);
    }
    FakeTree tree;
    tree.focus = chain[0];
    tree.window = &window;
    auto snapshot = take_snapshot(tree, 0, tree.now());
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->elements.size(), 13u);  // depths 0..12
    EXPECT_EQ(snapshot->elements.back().name, "d12");
    EXPECT_EQ(chain[13]->described, 0);
    EXPECT_EQ(chain[14]->described, 0);
}

TEST(A11ySnapshot, WalkKeepsAtMostTwoHundred) {
    FakeElement window;
    for (int i = 0; i < 300; ++i) window.add("list item", std::to_string(i));
    FakeTree tree;
    tree.focus = &window.children[0];
    tree.window = &window;
    auto snapshot = take_snapshot(tree, 0, tree.now());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->elements.size(), 200u);
    EXPECT_EQ(snapshot->elements.back().name, "199");
    EXPECT_EQ(window.children[200].described, 0);
}

TEST(A11ySnapshot, WalkEndsOnceItsTimeIsUp) {
    FakeElement window;
    for (int i = 0; i < 10; ++i) window.add("button", std::to_string(i));
    window.children[3].cost = 151ms;  // a slow element runs past the budget once described
    FakeTree tree;
    tree.focus = &window.children[0];
    tree.window = &window;
    auto snapshot = take_snapshot(tree, 0, tree.now());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(names(*snapshot), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(window.children[4].described, 0);
}

TEST(A11ySnapshot, JsonKeepsKeysInByteOrder) {
    A11ySnapshot snapshot;
    snapshot.t_ms = 1500;
    snapshot.nodes.push_back({A11yElement{"edit", "Name", "Ada", A11yBounds{10, 20, 300, 24}}, "window/pane/edit"});
    snapshot.nodes.push_back({A11yElement{"window", std::nullopt, std::nullopt, std::nullopt}, "window"});
    snapshot.window_title = "Form";
    snapshot.elements.push_back(A11yElement{"button", "OK", std::nullopt, A11yBounds{1.5, 2, 3, 4}});
    EXPECT_EQ(dump(snapshot_json(snapshot)),
              R"({"elements":[{"bounds":{"h":4.0,"w":3.0,"x":1.5,"y":2.0},"name":"OK","role":"button"}],)"
              R"("nodes":[{"bounds":{"h":24.0,"w":300.0,"x":10.0,"y":20.0},"name":"Name","path":"window/pane/edit",)"
              R"("role":"edit","value":"Ada"},{"path":"window","role":"window"}],"t_ms":1500,"window_title":"Form"})");
}

TEST(A11ySnapshot, ProbeCoordinatesSaturate) {
    struct Case {
        double in;
        std::int32_t out;
    };
    const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), 0},
                          {1e12, 2147483647},
                          {-1e12, -2147483647 - 1},
                          {std::numeric_limits<double>::infinity(), 2147483647},
                          {12.9, 12},
                          {-12.9, -12},
                          {2147483647.5, 2147483647}};
    for (const auto& c : cases) EXPECT_EQ(probe_coordinate(c.in), c.out) << c.in;
}

TEST(A11yCapture, ProbeAndSnapshotThroughTheTree) {
    FakeElement window;
    window.info.role = "window";
    auto& button = window.add("button", "Press me");
    auto tree = std::make_shared<FakeTree>();
    tree->focus = &button;
    tree->window = &window;
    tree->at_point = &button;
    auto opener = [tree]() -> std::unique_ptr<A11yTree> {
        struct Borrowed final : A11yTree {
            std::shared_ptr<FakeTree> t;
            std::unique_ptr<A11yNode> focused() override { return t->focused(); }
            std::unique_ptr<A11yNode> foreground_window() override { return t->foreground_window(); }
            std::optional<std::string> foreground_window_title() override { return t->foreground_window_title(); }
            std::unique_ptr<A11yNode> element_at(std::int32_t x, std::int32_t y) override {
                return t->element_at(x, y);
            }
        };
        auto b = std::make_unique<Borrowed>();
        b->t = tree;
        return b;
    };
    UiaPointProbe probe(opener);
    auto hit = probe.element_at_point(std::numeric_limits<double>::quiet_NaN(), 1e12);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->name, "Press me");
    EXPECT_EQ(tree->asked, (std::pair<std::int32_t, std::int32_t>{0, 2147483647}));

    struct Clock final : SessionClock {
        std::uint64_t now_ms() const override { return 1234; }
    };
    A11yCapture capture(opener);
    capture.set_clock(std::make_shared<Clock>());
    auto snapshot = capture.snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->has_value());
    EXPECT_EQ((**snapshot)["t_ms"], 1234);
    EXPECT_EQ((**snapshot)["elements"][0]["name"], "Press me");

    // Without an accessibility layer: no element, no snapshot, and no error.
    UiaPointProbe no_probe([] { return std::unique_ptr<A11yTree>(); });
    EXPECT_FALSE(no_probe.element_at_point(1, 1));
    A11yCapture no_capture([] { return std::unique_ptr<A11yTree>(); });
    auto none = no_capture.snapshot();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST(RoleMap, AtspiRolesReadAsUiAutomationNames) {
    struct Case {
        const char* atspi;
        bool editable;
        const char* uia;
    };
    const Case cases[] = {
        {"push button", false, "button"},
        {"toggle button", false, "button"},
        {"text", true, "edit"},
        {"text", false, "text"},
        {"entry", false, "edit"},
        {"password text", false, "edit"},
        {"label", false, "text"},
        {"frame", false, "window"},
        {"filler", false, "pane"},
        {"panel", false, "pane"},
        {"page tab", false, "tab item"},
        {"spin button", false, "spinner"},
        {"table cell", false, "data item"},
        {"link", false, "hyperlink"},
        {"document web", false, "document"},
        {"check box", false, "check box"},
        {"radio button", false, "radio button"},
        {"combo box", false, "combo box"},
        {"list item", false, "list item"},
        {"menu item", false, "menu item"},
        {"check menu item", false, "menu item"},
        {"tree item", false, "tree item"},
        {"slider", false, "slider"},
        {"desktop frame", false, "pane"},
        {"application", false, "application"},
        {"", false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(uia_role_from_atspi(c.atspi, c.editable), c.uia) << c.atspi;
}

}  // namespace
}  // namespace vx::capture
