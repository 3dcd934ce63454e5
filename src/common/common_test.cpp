#include "common/bounded_queue.h"
#include "common/env.h"
#include "common/http_status.h"
#include "common/json.h"
#include "common/json_fields.h"
#include "common/poison_mutex.h"
#include "common/shutdown_signal.h"
#include "common/thread.h"
#include "common/time.h"
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(EnvOrDefault, Table) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "https://default"},
        {"", "https://default"},
        {"   \t\n", "https://default"},
        {"\xE3\x80\x80", "https://default"},  // ideographic space only
        {"  http://127.0.0.1:9  ", "http://127.0.0.1:9"},
        {"\xC2\xA0x\xE2\x80\x83", "x"},  // no-break space, em space
        {std::string("bad\xff"), "https://default"},
        {"a b", "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(env_or_default(c.value, "https://default"), c.expected);
    }
}

TEST(Utf8, ValidationAndConversion) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
    EXPECT_EQ(sanitize_utf8("a\xffz"), "a\xEF\xBF\xBDz");
    std::string text = "h\xC3\xA9 \xF0\x9F\x98\x80";
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
    EXPECT_EQ(utf8_to_utf16(text).size(), 5u);
    EXPECT_EQ(utf16_to_utf8_strict(u"a\xD800"), std::nullopt);
    EXPECT_EQ(utf16_to_utf8(u"a\xD800"), "a\xEF\xBF\xBD");
    EXPECT_EQ(utf16_to_utf8_strict(utf8_to_utf16(text)), text);
}

TEST(Json, DumpNeverThrowsAndStrictParse) {
    json value = {{"b", std::string("x\xff")}, {"a", 1}};
    EXPECT_EQ(dump(value), "{\"a\":1,\"b\":\"x\xEF\xBF\xBD\"}");
    ordered_json record;
    record["z"] = 1;
    record["a"] = 2;
    EXPECT_EQ(dump(record), "{\"z\":1,\"a\":2}");
    EXPECT_EQ(dump(record, 2), "{\n  \"z\": 1,\n  \"a\": 2\n}");

    EXPECT_TRUE(parse_json("{\"a\":1,\"a\":2}").has_value());
    EXPECT_FALSE(parse_json_strict("{\"a\":1,\"a\":2}").has_value());
    EXPECT_FALSE(parse_json_strict("{\"o\":{\"k\":1,\"k\":1}}").has_value());
    EXPECT_TRUE(parse_json_strict("{\"o\":{\"k\":1},\"p\":{\"k\":1},\"l\":[{\"k\":1},{\"k\":2}]}").has_value());
    EXPECT_FALSE(parse_json("{nope").has_value());
}

std::string nested(std::size_t depth, std::string_view inner = "0") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += (i % 2 == 0) ? "[" : "{\"k\":";
    text += inner;
    for (std::size_t i = depth; i-- > 0;) text += (i % 2 == 0) ? "]" : "}";
    return text;
}

TEST(Json, LimitedParseRefusesNestingPastTheLimit) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {nested(1), true},
        {nested(kJsonMaxDepth), true},
        {nested(kJsonMaxDepth + 1), false},
        {nested(100000), false},
        // Unbalanced: the limit is reached long before the missing closers would matter.
        {std::string(100000, '['), false},
        {"{\"cmd\":\"x\",\"junk\":" + std::string(100000, '[') + std::string(100000, ']') + "}", false},
        // Brackets inside a string are text, not nesting.
        {"[\"" + std::string(100000, '[') + "\"]", true},
        {"[1,", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " size=" + std::to_string(c.text.size()));
        EXPECT_EQ(parse_json_limited(c.text).has_value(), c.accepted);
        EXPECT_EQ(parse_ordered_json_limited(c.text).has_value(), c.accepted);
        EXPECT_EQ(parse_json_strict(c.text).has_value(), c.accepted);
    }
    EXPECT_TRUE(parse_json_limited(nested(3), 3));
    EXPECT_FALSE(parse_json_limited(nested(4), 3));
    EXPECT_FALSE(parse_json_limited("{}", 0));
    EXPECT_TRUE(parse_json_limited("7", 0));
    EXPECT_EQ(parse_ordered_json_limited(R"({"z":1,"a":2,"z":3})")->dump(), R"({"z":3,"a":2})");
    EXPECT_FALSE(parse_ordered_json_limited(R"({"z":1,"a":2,"z":3})", kJsonMaxDepth, DuplicateKeys::Refuse));
}

// The checked parse names why it refused: a level past the limit ends the parse at once, a
// syntax error ends it where it stands, and a key named twice is refused only when the rest is
// well formed and within the limit.
TEST(Json, CheckedParseSaysWhyAndWhereKeysMayRepeat) {
    using Reason = JsonRefusal::Reason;
    struct Case {
        const char* name;
        std::string text;
        DuplicateKeys keys;
        std::optional<Reason> refused;
        std::string duplicate_key;
    };
    const Case cases[] = {
        {"plain", R"({"a":1})", DuplicateKeys::Refuse, std::nullopt, ""},
        {"too deep", nested(kJsonMaxDepth + 1), DuplicateKeys::LastWins, Reason::TooDeep, ""},
        {"deep after a repeat", R"({"a":1,"a":2,"x":)" + std::string(300, '['), DuplicateKeys::Refuse, Reason::TooDeep,
         ""},
        {"cut", R"({"a":1,"a":2,"b")", DuplicateKeys::Refuse, Reason::NotJson, ""},
        {"trailing text", R"({"a":1} x)", DuplicateKeys::Refuse, Reason::NotJson, ""},
        {"repeat kept", R"({"a":1,"a":2})", DuplicateKeys::LastWins, std::nullopt, ""},
        {"repeat refused", R"({"a":1,"b":{"c":1},"b":2})", DuplicateKeys::Refuse, Reason::DuplicateKey, "b"},
        {"nested repeat refused", R"({"o":{"k":1,"k":2}})", DuplicateKeys::Refuse, Reason::DuplicateKey, "k"},
        {"first repeat named", R"({"q":1,"p":1,"p":2,"q":2})", DuplicateKeys::Refuse, Reason::DuplicateKey, "p"},
        {"top-level repeat", R"({"a":{"k":1},"a":2})", DuplicateKeys::RefuseAtTopLevel, Reason::DuplicateKey, "a"},
        {"nested repeat at top-level only", R"({"o":{"k":1,"k":2},"l":[{"a":1,"a":2}]})",
         DuplicateKeys::RefuseAtTopLevel, std::nullopt, ""},
        {"same key in sibling objects", R"({"o":{"k":1},"p":{"k":1},"l":[{"k":1},{"k":2}]})", DuplicateKeys::Refuse,
         std::nullopt, ""},
        {"objects in a top-level array", R"([{"a":1,"a":2}])", DuplicateKeys::RefuseAtTopLevel, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_json_checked(c.text, kJsonMaxDepth, c.keys);
        ASSERT_EQ(parsed.has_value(), !c.refused);
        if (!c.refused) continue;
        EXPECT_EQ(parsed.error().reason, *c.refused);
        EXPECT_EQ(parsed.error().duplicate_key, c.duplicate_key);
    }
    EXPECT_EQ(parse_json_checked(R"({"a":1,"a":2})").value(), json({{"a", 2}}));
}

// Each member reader against each kind of member: absent, null, and every JSON type, in an
// object and in values that have no members at all.
TEST(JsonFields, ReadersCheckPresenceAndType) {
    const ordered_json object = ordered_json::parse(
        R"({"s":"text","n":null,"u":7,"big":18446744073709551615,"neg":-1,"f":2.5,"e":1e3,"b":true,"a":[1],"o":{}})");
    using Problem = FieldError::Problem;
    auto problem = [](const auto& result) -> std::optional<Problem> {
        if (result) return std::nullopt;
        return result.error().problem;
    };
    EXPECT_EQ(string_field(object, "s").value(), "text");
    EXPECT_EQ(problem(string_field(object, "none")), Problem::Missing);
    EXPECT_EQ(problem(string_field(object, "n")), Problem::WrongType);
    EXPECT_EQ(problem(string_field(object, "u")), Problem::WrongType);
    EXPECT_EQ(string_field(object, "u").error().expected, "a string");
    EXPECT_EQ(string_field(object, "u").error().field, "u");

    EXPECT_EQ(optional_string_field(object, "s").value(), "text");
    EXPECT_EQ(optional_string_field(object, "none").value(), std::nullopt);
    EXPECT_EQ(optional_string_field(object, "n").value(), std::nullopt);
    EXPECT_EQ(problem(optional_string_field(object, "b")), Problem::WrongType);

    EXPECT_EQ(unsigned_field(object, "u").value(), 7u);
    EXPECT_EQ(unsigned_field(object, "big").value(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(unsigned_field(object, "u", 7).value(), 7u);
    for (const char* name : {"neg", "f", "e", "s", "n"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(problem(unsigned_field(object, name)), Problem::WrongType);
        EXPECT_EQ(problem(optional_unsigned_field(object, name)),
                  std::string_view(name) == "n" ? std::nullopt : std::optional<Problem>(Problem::WrongType));
    }
    EXPECT_EQ(problem(unsigned_field(object, "u", 6)), Problem::WrongType);
    EXPECT_EQ(unsigned_field(object, "u", 6).error().expected, "a non-negative integer");
    EXPECT_EQ(problem(unsigned_field(object, "none")), Problem::Missing);
    EXPECT_EQ(optional_unsigned_field(object, "none").value(), std::nullopt);

    EXPECT_EQ(number_field(object, "f").value(), 2.5);
    EXPECT_EQ(number_field(object, "neg").value(), -1.0);
    EXPECT_EQ(problem(number_field(object, "s")), Problem::WrongType);

    EXPECT_EQ(array_field(object, "a").value()->size(), 1u);
    EXPECT_EQ(problem(array_field(object, "o")), Problem::WrongType);
    EXPECT_TRUE(object_field(object, "o").value()->empty());
    EXPECT_EQ(problem(object_field(object, "a")), Problem::WrongType);
    EXPECT_EQ(object_field(object, "a").error().expected, "an object");

    // Values without members: every member is missing, and nothing throws.
    for (const json& other : {json(nullptr), json::array({"s"}), json("s"), json(5)}) {
        SCOPED_TRACE(other.dump());
        EXPECT_EQ(problem(string_field(other, "s")), Problem::Missing);
        EXPECT_EQ(optional_string_field(other, "s").value(), std::nullopt);
        EXPECT_EQ(problem(array_field(other, "s")), Problem::Missing);
    }
}

TEST(PoisonMutex, ExceptionWhileHeldPoisons) {
    PoisonMutex<int> mutex(1);
    {
        auto guard = mutex.lock();
        ASSERT_TRUE(guard);
        **guard = 2;
    }
    EXPECT_FALSE(mutex.is_poisoned());
    try {
        auto guard = mutex.lock();  // NOLINT(clang-analyzer-deadcode.DeadStores): held so the throw leaves it
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(mutex.is_poisoned());
    EXPECT_FALSE(mutex.lock().has_value());
}

TEST(ShutdownSignal, WaitsEndOnChangeTimeoutOrSenderGone) {
    auto sender = std::make_unique<ShutdownSender>();
    ShutdownReceiver receiver = sender->subscribe();
    EXPECT_FALSE(receiver.get());
    EXPECT_EQ(receiver.wait_for_change(10ms), WaitResult::TimedOut);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(sender->send(true));
    });
    EXPECT_EQ(receiver.wait_for_change(5000ms), WaitResult::Changed);
    setter.join();
    EXPECT_TRUE(receiver.get());
    // Seen already: a new subscriber counts the present value as seen too.
    EXPECT_EQ(receiver.wait_for_change(10ms), WaitResult::TimedOut);
    ShutdownReceiver late = sender->subscribe();
    EXPECT_FALSE(late.has_changed());
    EXPECT_TRUE(late.get());

    sender.reset();
    EXPECT_EQ(receiver.wait_for_change(5000ms), WaitResult::SenderGone);
}

TEST(ShutdownSignal, SendWithoutReceiversFails) {
    ShutdownSender sender;
    EXPECT_FALSE(sender.send(true));
    EXPECT_FALSE(sender.get());
    {
        auto receiver = sender.subscribe();
        auto copy = receiver;  // NOLINT(performance-unnecessary-copy-initialization): a copy is a second receiver
        EXPECT_EQ(sender.receiver_count(), 2u);
    }
    EXPECT_EQ(sender.receiver_count(), 0u);
}

TEST(BoundedQueue, RefusesWhenFullAndDrainsAfterClose) {
    BoundedQueue<int> queue(2);
    EXPECT_EQ(queue.try_push(1), PushResult::Pushed);
    EXPECT_EQ(queue.try_push(2), PushResult::Pushed);
    EXPECT_EQ(queue.try_push(3), PushResult::Full);
    EXPECT_EQ(queue.refused_count(), 1u);
    queue.close();
    EXPECT_EQ(queue.try_push(4), PushResult::Closed);
    EXPECT_EQ(queue.pop(), 1);
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_EQ(queue.pop(), std::nullopt);
}

TEST(BoundedQueue, ConsumerSeesEveryItemInOrder) {
    BoundedQueue<int> queue(4096);
    std::thread producer([&] {
        for (int i = 0; i < 10000; ++i) {
            while (queue.try_push(i) == PushResult::Full) std::this_thread::yield();
        }
        queue.close();
    });
    int expected = 0;
    while (auto item = queue.pop()) EXPECT_EQ(*item, expected++);
    producer.join();
    EXPECT_EQ(expected, 10000);
}

TEST(Thread, NamedThreadsRunJoinAndReportExceptions) {
    EXPECT_EQ(os_thread_name("vx-upload-worker"), "vx-upload-worke");
    EXPECT_EQ(os_thread_name("short"), "short");
    EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");

    std::atomic<int> ran{0};
    auto thread = spawn_thread(
        "vx-test-thread", [&] { ran = 1; }, 8u << 20);
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->join());
    EXPECT_EQ(ran, 1);

    auto failing = spawn_thread("vx-test-throws", [] { throw std::runtime_error("x"); });
    ASSERT_TRUE(failing);
    EXPECT_FALSE(failing->join());
}

TEST(Time, UnixNowIsCloseToTheSystemClockAndMonotonic) {
    std::int64_t a = unix_now_ms();
    std::int64_t b = unix_now_ms();
    EXPECT_LE(a, b);
    EXPECT_LT(std::llabs(a - system_now_ms()), 5000);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

TEST(HttpStatus, LineTable) {
    EXPECT_EQ(http_status_line(400), "400 Bad Request");
    EXPECT_EQ(http_status_line(203), "203 Non-Authoritative Information");
    EXPECT_EQ(http_status_line(599), "599 <unknown status code>");
    EXPECT_EQ(http_status_line(99), "099 <unknown status code>");
}

}  // namespace
}  // namespace vx
