// Tests of the remote-control codec: message encoding, request decoding (fn/, s/, routes, type
// tags, bundles), hostile datagrams read from exact-size heap copies so ASan sees any overrun, and
// the JSON helpers the carrier and the application share. Test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corva_ctl.h"
#include "corva_json.h"
#include "corva_osc.h"
#include "ctl_test_osc.h"

using osc_test::bundle;
using osc_test::Osc;

namespace {

// The application's route table, as its command set hands it over.
const CorvaCtlRoute kRoutes[] = {
    {"transport/record", "record", nullptr, 1},
    {"transport/stop", "stop", nullptr, 1},
    {"transport/zero", "transport.zero", nullptr, 1},
    {"gate/hold", "hold", "on:bool", 1},
    {"gate/latch", "latch", "on:bool", 1},
    {"gate/*", "set", "key,value", 1},
};

// What decode() hands back by value. The strings stay empty for refusals and pings, because the
// call is read only for CORVA_CTL_REQUEST and CORVA_CTL_TOO_LONG.
struct Decoded {
  int32_t result;
  std::string fn;
  std::string args;
};

// Holds an endpoint that is initialised but never ticked, since decoding needs just the
// application name and the route table. Every datagram goes through decode(), which adds its own
// checks to those of the test.
class CtlCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl_ = std::make_unique<CorvaCtl>();
    // The 6 is the number of rows in kRoutes and has to change with the table.
    corva_ctl_init(ctl_.get(), "hask", 9120, "1.4.0", kRoutes, 6);
  }

  // Decodes from a heap block of exactly the datagram's size.
  Decoded decode(const std::string& dg, const CorvaCtl* ctl = nullptr) {
    // An empty datagram still gets one byte of storage, while the length passed on stays 0.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[dg.size() ? dg.size() : 1]);
    memcpy(copy.get(), dg.data(), dg.size());
    CorvaCtlCall call;
    // The non-zero fill makes the memchr checks below mean something: a terminator they find was
    // written by the decoder and is not left over from zeroed memory.
    memset(&call, 0xAB, sizeof call);
    Decoded d;
    d.result = corva_ctl_decode(ctl ? ctl : ctl_.get(), copy.get(), (int32_t)dg.size(), &call);
    // For other results the fields may still hold the fill, so they must not be read as strings.
    if (d.result == CORVA_CTL_REQUEST || d.result == CORVA_CTL_TOO_LONG) {
      EXPECT_NE(memchr(call.fn, 0, sizeof call.fn), nullptr);
      EXPECT_NE(memchr(call.args, 0, sizeof call.args), nullptr);
      d.fn = call.fn;
      d.args = call.args;
      CjValue v{};
      // Checks each request that any test here decodes, also the "{}" that stands for absent or
      // oversized arguments. A table row therefore proves valid JSON even if it compares only the
      // function.
      EXPECT_TRUE(cj_parse(call.args, strlen(call.args), &v, nullptr, 0) && v.type == CJ_OBJECT)
          << "arguments are not a JSON object: " << d.args;
    }
    return d;
  }

  std::unique_ptr<CorvaCtl> ctl_;
};

// Builds an address with no type-tag string behind it, which the decoder has to take as a message
// without arguments. Use Osc directly for rows that send tags.
std::string msg(const std::string& path) { return Osc().str("/pennfold/hask/" + path).b; }

// ---------------------------------------------------------------------------------------------
// Encoding

TEST(CtlEncode, MatchesIndependentPacking) {
  struct Case {
    const char* address;
    const char* s1;
    const char* s2;
    // Decides whether value is sent at all. A separate flag leaves the whole int32_t range usable,
    // so no number has to mean "none".
    bool with_int;
    int32_t value;
    std::string want;
  };
  // Each string is padded with one to four NULs to a multiple of 4. For "/p/announce" that gives
  // 12 bytes of address, 4 of ",si", 8 of "1.4.0" and 4 of integer, 28 in all; capacities 0 to 27
  // must then return 0 and 28 must succeed.
  const Case cases[] = {
      {"/a", nullptr, nullptr, false, 0, Osc().str("/a").str(",").b},
      {"/abc", nullptr, nullptr, false, 0, Osc().str("/abc").str(",").b},  // 4 chars: 4 NULs follow
      {"/p/pong", "1.4.0", nullptr, false, 0, Osc().str("/p/pong").str(",s").str("1.4.0").b},
      {"/p/ack", "record", "{\"ok\":true}", false, 0,
       Osc().str("/p/ack").str(",ss").str("record").str("{\"ok\":true}").b},
      {"/p/announce", "1.4.0", nullptr, true, 9120,
       Osc().str("/p/announce").str(",si").str("1.4.0").i32(9120).b},
      {"/n", nullptr, nullptr, true, -2, Osc().str("/n").str(",i").i32(-2).b},
      // a second string without a first is ignored
      {"/x", nullptr, "lost", false, 0, Osc().str("/x").str(",").b},
      {"/e", "", "", false, 0, Osc().str("/e").str(",ss").str("").str("").b},
  };
  for (const Case& c : cases) {
    uint8_t buf[256];
    const int32_t n = corva_ctl_encode(buf, sizeof buf, c.address, c.s1, c.s2, c.with_int, c.value);
    // Building the string with n compares the length and the padding as well; a plain C string
    // comparison would stop at the first NUL.
    EXPECT_EQ(std::string((const char*)buf, (size_t)n), c.want) << c.address;
    // Every capacity below the length fails the whole message; the exact length fits.
    for (int32_t cap = 0; cap < n; cap++)
      EXPECT_EQ(corva_ctl_encode(buf, cap, c.address, c.s1, c.s2, c.with_int, c.value), 0)
          << c.address << " cap " << cap;
    EXPECT_EQ(corva_ctl_encode(buf, n, c.address, c.s1, c.s2, c.with_int, c.value), n);
  }
}

// All three cases return 0, the same value as a message that does not fit, so a caller has a
// single failure value to test.
TEST(CtlEncode, RefusesMissingBufferOrAddress) {
  uint8_t buf[64];
  EXPECT_EQ(corva_ctl_encode(nullptr, 64, "/a", nullptr, nullptr, false, 0), 0);
  EXPECT_EQ(corva_ctl_encode(buf, sizeof buf, "", nullptr, nullptr, false, 0), 0);
  EXPECT_EQ(corva_ctl_encode(buf, sizeof buf, nullptr, nullptr, nullptr, false, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Decoding: addresses, functions, registry shortcuts

TEST_F(CtlCodec, RequestsByPath) {
  const std::string obj = "{\"on\":true}";
  struct Case {
    const char* name;
    std::string dg;
    int32_t result;
    const char* fn;
    const char* args;
  };
  // The longest function ID taken and the first one refused. They are named variables because a
  // row keeps the c_str() pointer of id63, which must stay valid through the loop.
  const std::string id63(63, 'x'), id64(64, 'x');
  // Result 0 is no request, 1 a request and 2 a ping. Under fn/, a first string that holds an
  // object is passed on unchanged, leading white space included; a broken object becomes "{}", and
  // anything else is wrapped as "value". Under s/, the presence of an argument picks the function:
  // s/threshold_db alone is state.get, and with -30 it is state.set with that value.
  const Case cases[] = {
      {"seven bytes", std::string("/pennfo", 7), 0, "", ""},
      {"no root", Osc().str("/other/hask/fn/record").b, 0, "", ""},
      {"other app", Osc().str("/pennfold/haskx/fn/record").b, 0, "", ""},
      {"root alone", Osc().str("/pennfold/hask/").b, 0, "", ""},
      {"ping without tags", msg("ping"), 2, "", ""},
      {"ping with arguments", Osc().str("/pennfold/hask/ping").str(",is").i32(1).str("x").b, 2, "",
       ""},
      {"state", msg("state"), 1, "state", "{}"},
      {"state ignores arguments", Osc().str("/pennfold/hask/state").str(",i").i32(3).b, 1, "state",
       "{}"},
      {"describe", msg("describe"), 1, "describe", "{}"},
      {"fn without arguments", msg("fn/record"), 1, "record", "{}"},
      {"fn with an object", Osc().str("/pennfold/hask/fn/record").str(",s").str(obj).b, 1, "record",
       "{\"on\":true}"},
      {"fn with white space before the object",
       Osc().str("/pennfold/hask/fn/record").str(",s").str(" \t\r\n{\"a\":1}").b, 1, "record",
       " \t\r\n{\"a\":1}"},
      {"fn with a broken object", Osc().str("/pennfold/hask/fn/record").str(",s").str("{\"a\":").b,
       1, "record", "{}"},
      {"fn with an array string", Osc().str("/pennfold/hask/fn/x").str(",s").str("[1,2]").b, 1, "x",
       "{\"value\":\"[1,2]\"}"},
      {"fn with a float", Osc().str("/pennfold/hask/fn/record").str(",f").f32(0.5f).b, 1, "record",
       "{\"value\":0.5}"},
      {"fn with an int", Osc().str("/pennfold/hask/fn/x").str(",i").i32(-7).b, 1, "x",
       "{\"value\":-7}"},
      {"number string", Osc().str("/pennfold/hask/fn/x").str(",s").str("12").b, 1, "x",
       "{\"value\":12}"},
      {"text string", Osc().str("/pennfold/hask/fn/x").str(",s").str("12a").b, 1, "x",
       "{\"value\":\"12a\"}"},
      {"object only when first", Osc().str("/pennfold/hask/fn/x").str(",is").i32(5).str(obj).b, 1,
       "x", "{\"value\":5}"},
      {"ID of 63", msg("fn/" + id63), 1, id63.c_str(), "{}"},
      {"ID of 64", msg("fn/" + id64), 0, "", ""},
      {"empty ID", msg("fn/"), 0, "", ""},
      {"get", msg("s/threshold_db"), 1, "state.get", "{\"key\":\"threshold_db\"}"},
      {"set", Osc().str("/pennfold/hask/s/threshold_db").str(",f").f32(-30).b, 1, "state.set",
       "{\"key\":\"threshold_db\",\"value\":-30}"},
      {"set by text", Osc().str("/pennfold/hask/s/theme").str(",s").str("TINY").b, 1, "state.set",
       "{\"key\":\"theme\",\"value\":\"TINY\"}"},
      {"key escaped", msg("s/a\"b"), 1, "state.get", "{\"key\":\"a\\\"b\"}"},
      {"empty key", msg("s/"), 0, "", ""},
      {"key with a slash", msg("s/a/b"), 0, "", ""},
      {"unknown path", msg("nothing/here"), 0, "", ""},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.dg);
    EXPECT_EQ(d.result, c.result) << c.name;
    // For refusals and pings the last two columns are only fillers.
    if (c.result == 1) {
      EXPECT_EQ(d.fn, c.fn) << c.name;
      EXPECT_EQ(d.args, c.args) << c.name;
    }
  }
}

// Sends each row to fn/x, where the first argument that yields a value is wrapped as
// {"value":...}; the column holds that JSON text alone. Infinitum yields none, so ",Ii" with 3
// gives {"value":3}.
TEST_F(CtlCodec, ArgumentsByTypeTag) {
  struct Case {
    const char* name;
    Osc args;  // type tags and data after the address
    const char* value;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Floats are written with 9 significant digits and doubles with 17, enough to read back the same
  // number: 0.1f becomes 0.100000001. A numeric string is converted and written anew, so "1e3"
  // comes out as 1000. The u64() helper packs plain bits, hence the cast of -5 to its two's
  // complement.
  const Case cases[] = {
      {"int", Osc().str(",i").i32(2147483647), "2147483647"},
      {"float", Osc().str(",f").f32(0.1f), "0.100000001"},
      {"double", Osc().str(",d").f64(0.1), "0.10000000000000001"},
      {"int64", Osc().str(",h").u64(1ull << 40), "1099511627776"},
      {"negative int64", Osc().str(",h").u64((uint64_t)-5), "-5"},
      {"true", Osc().str(",T"), "true"},
      {"false", Osc().str(",F"), "false"},
      {"nil", Osc().str(",N"), "null"},
      {"symbol", Osc().str(",S").str("word"), "\"word\""},
      {"infinitum skipped", Osc().str(",Ii").i32(3), "3"},
      // Numbers that are not JSON numbers are written as strings, never bare.
      {"float nan", Osc().str(",f").f32(nan), "\"nan\""},
      {"float inf", Osc().str(",f").f32(-inf), "\"-inf\""},
      {"string nan", Osc().str(",s").str("nan"), "\"nan\""},
      {"string overflow", Osc().str(",s").str("1e999"), "\"1e999\""},
      {"string with control bytes", Osc().str(",s").str("a\tb\nc"), "\"a\\u0009b\\nc\""},
      {"string not UTF-8", Osc().str(",s").str("a\xff"), "\"a\xEF\xBF\xBD\""},
      {"empty string", Osc().str(",s").str(""), "\"\""},
      {"string number with exponent", Osc().str(",s").str("1e3"), "1000"},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(Osc().str("/pennfold/hask/fn/x").raw(c.args.b).b);
    // ASSERT ends the test at the first row that is no request, as there would be no arguments to
    // compare.
    ASSERT_EQ(d.result, 1) << c.name;
    EXPECT_EQ(d.args, std::string("{\"value\":") + c.value + "}") << c.name;
  }
}

// A route's names are filled in order, first from the path segments caught by "*", then from the
// message's arguments. With "key,value", gate/threshold_db and -20 give key "threshold_db" and
// value -20. Every route of kRoutes has 1 as its last field, which adds "confirm":true at the end.
TEST_F(CtlCodec, RoutesBuildNamedArguments) {
  struct Case {
    const char* name;
    std::string dg;
    int32_t result;
    const char* fn;
    std::string args;
  };
  // Puts tags and data that the row has already packed behind the padded address; rows that send
  // no tags use msg() instead.
  auto route = [](const std::string& path, const Osc& args) {
    return Osc().str("/pennfold/hask/" + path).raw(args.b).b;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"no names", msg("transport/record"), 1, "record", "{\"confirm\":true}"},
      {"extra arguments without names", route("transport/stop", Osc().str(",i").i32(1)), 1, "stop",
       "{\"confirm\":true}"},
      {"capture and value", route("gate/threshold_db", Osc().str(",f").f32(-20)), 1, "set",
       "{\"key\":\"threshold_db\",\"value\":-20,\"confirm\":true}"},
      {"capture without value", msg("gate/threshold_db"), 1, "set",
       "{\"key\":\"threshold_db\",\"confirm\":true}"},
      {"numeric capture", route("gate/5", Osc().str(",i").i32(1)), 1, "set",
       "{\"key\":5,\"value\":1,\"confirm\":true}"},
      {"first route wins", route("gate/hold", Osc().str(",T")), 1, "hold",
       "{\"on\":true,\"confirm\":true}"},
      {"bool from zero", route("gate/hold", Osc().str(",f").f32(0)), 1, "hold",
       "{\"on\":false,\"confirm\":true}"},
      {"bool from nan", route("gate/latch", Osc().str(",f").f32(nan)), 1, "latch",
       "{\"on\":true,\"confirm\":true}"},
      {"bool from yes", route("gate/latch", Osc().str(",s").str("yes")), 1, "latch",
       "{\"on\":true,\"confirm\":true}"},
      {"bool from Yes", route("gate/latch", Osc().str(",s").str("Yes")), 1, "latch",
       "{\"on\":false,\"confirm\":true}"},
      {"bool from number string", route("gate/latch", Osc().str(",s").str("2")), 1, "latch",
       "{\"on\":true,\"confirm\":true}"},
      {"bool from nil", route("gate/latch", Osc().str(",N")), 1, "latch",
       "{\"on\":false,\"confirm\":true}"},
      {"no argument for the bool", msg("gate/hold"), 1, "hold", "{\"confirm\":true}"},
      {"segments must end together", msg("gate/a/b"), 0, "", ""},
      {"pattern longer than path", msg("gate"), 0, "", ""},
      {"capture of 64", msg("gate/" + std::string(64, 'k')), 0, "", ""},
      {"capture of 63", msg("gate/" + std::string(63, 'k')), 1, "set",
       "{\"key\":\"" + std::string(63, 'k') + "\",\"confirm\":true}"},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.dg);
    EXPECT_EQ(d.result, c.result) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(d.fn, c.fn) << c.name;
      EXPECT_EQ(d.args, c.args) << c.name;
    }
  }
}

// Uses its own table to reach limits that kRoutes does not: the number of captures, the length of
// a name, the number of values, and rows that lack a pattern or a function.
TEST_F(CtlCodec, RouteTableEdges) {
  // Kept in a variable that outlives the table, because the row stores only its c_str() pointer.
  const std::string names = "x," + std::string(48, 'n') + ",y:boolean,z";
  // Rows with a null field are passed over and do not end the search: the second "b" row is still
  // found behind the one without a function. The last field is 0 throughout, so no "confirm"
  // appears in the expected arguments.
  const CorvaCtlRoute routes[] = {
      {nullptr, "skipped", nullptr, 0},
      {"a/*/*/*/*/*", "five", "p,q,r,s,t", 0},  // needs five captures: never matches
      {"a/*/*/*/*", "four", "p,q,r,s,t,u,v", 0},
      {"b", nullptr, nullptr, 0},  // no function: skipped
      {"b", "names", names.c_str(), 0},
      {"c/*", "many", "a0,a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,a11,a12,a13", 0},
  };
  auto ctl = std::make_unique<CorvaCtl>();
  corva_ctl_init(ctl.get(), "hask", 9120, "1.4.0", routes, 6);

  // Five segments fit the five-star pattern in shape, but that row can never match, and the
  // four-star row is one segment too short. Nothing is left to match.
  Decoded d = decode(msg("a/1/2/3/4/5"), ctl.get());
  EXPECT_EQ(d.result, 0);
  d = decode(Osc().str("/pennfold/hask/a/w/x/y/z").str(",i").i32(9).b, ctl.get());
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.fn, "four");
  // The four captures fill p to s and the message's 9 goes to t; u and v have no value left and
  // are omitted.
  EXPECT_EQ(d.args, "{\"p\":\"w\",\"q\":\"x\",\"r\":\"y\",\"s\":\"z\",\"t\":9}");

  // A name element of 48 characters is skipped with its value; ":boolean" starts with ":bool".
  d = decode(Osc().str("/pennfold/hask/b").str(",iiii").i32(1).i32(2).i32(0).i32(4).b, ctl.get());
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.fn, "names");
  // The values 1, 2, 0 and 4 pair with x, the long name, y and z. The 2 is dropped with its name
  // and does not slide on to y, which gets the 0 as false.
  EXPECT_EQ(d.args, "{\"x\":1,\"y\":false,\"z\":4}");

  // One capture and at most 8 message arguments: 9 values in all, the rest of the names unused.
  Osc many = Osc().str("/pennfold/hask/c/k").str(",iiiiiiiiii");
  for (int i = 0; i < 10; i++) many.i32(i);
  d = decode(many.b, ctl.get());
  ASSERT_EQ(d.result, 1);
  // The capture fills a0 and the integers 0 to 7 fill a1 to a8; the integers 8 and 9 are never
  // read.
  EXPECT_EQ(d.args,
            "{\"a0\":\"k\",\"a1\":0,\"a2\":1,\"a3\":2,\"a4\":3,\"a5\":4,\"a6\":5,\"a7\":6,"
            "\"a8\":7}");
}

TEST_F(CtlCodec, OversizeArgumentsRefuseTheRequestNamingItsFunction) {
  // The longest object that fits is kept as it is.
  const std::string fits = "{\"a\":\"" + std::string(2047 - 8, 'x') + "\"}";
  // The frame around the x's takes 8 characters, 6 before and 2 after, so 2,039 of them make
  // 2,047.
  ASSERT_EQ(fits.size(), 2047u);
  Decoded d = decode(Osc().str("/pennfold/hask/fn/x").str(",s").str(fits).b);
  ASSERT_EQ(d.result, CORVA_CTL_REQUEST);
  EXPECT_EQ(d.args, fits);
  // Whatever does not fit is refused whole, never run cut short or without the argument; the
  // function it named is kept for the answer.
  struct Case {
    const char* name;
    std::string datagram;
    const char* fn;
  } cases[] = {
      {"object_past_2047", Osc().str("/pennfold/hask/fn/x").str(",s").str("{\"a\":\"" + std::string(2100, 'x') + "\"}").b,
       "x"},
      {"damaged_object_past_2047", Osc().str("/pennfold/hask/fn/x").str(",s").str("{\"a\":" + std::string(2100, 'x')).b,
       "x"},
      {"string_argument_past_2047", Osc().str("/pennfold/hask/fn/x").str(",si").str(std::string(3000, 'q')).i32(4).b,
       "x"},
      {"later_string_argument_past_2047",
       Osc().str("/pennfold/hask/fn/x").str(",is").i32(4).str(std::string(3000, 'q')).b, "x"},
      {"value_object_past_2047", Osc().str("/pennfold/hask/fn/x").str(",s").str(std::string(2040, 'q')).b, "x"},
      {"registry_key_past_512", msg("s/" + std::string(200, '\x01')), "state.get"},
      {"registry_value_past_2047", Osc().str("/pennfold/hask/s/k").str(",s").str(std::string(3000, 'v')).b,
       "state.set"},
      {"route_object_past_2016", Osc().str("/pennfold/hask/gate/k").str(",s").str(std::string(1990, 'v')).b, "set"},
      {"route_argument_past_2047", Osc().str("/pennfold/hask/gate/k").str(",s").str(std::string(3000, 'v')).b, "set"},
  };
  // The limits hold for the JSON that is built, not for the bytes received. 2,040 characters gain
  // 12 from the "value" wrapper and reach 2,052. 200 control bytes grow sixfold when escaped, to
  // 1,200. The 1,990 characters sent to gate/k would make 2,027 with "confirm", below 2,047 but
  // still refused, as routes have less room than plain calls.
  for (const Case& c : cases) {
    d = decode(c.datagram);
    EXPECT_EQ(d.result, CORVA_CTL_TOO_LONG) << c.name;
    EXPECT_EQ(d.fn, c.fn) << c.name;
    // The arguments must be a whole empty object, never a piece of the oversized text.
    EXPECT_EQ(d.args, "{}") << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding: bundles and hostile datagrams

TEST_F(CtlCodec, BundlesReadTheirFirstElement) {
  const std::string rec = msg("fn/record");
  const std::string stop = msg("fn/stop");
  struct Case {
    const char* name;
    std::string dg;
    int32_t result;
    const char* fn;
  };
  std::string nested = rec;
  // Each pass wraps the message once more. Eight levels are the deepest that is read, and too_deep
  // adds the ninth.
  for (int i = 0; i < 8; i++) nested = bundle({nested});
  std::string too_deep = bundle({nested});
  // A bare bundle header of 16 bytes: "#bundle" with its NUL, then an 8-byte time tag. The rows
  // add an element size and data by hand to get sizes that bundle() would not write.
  const std::string head = Osc().str("#bundle").u64(1).b;
  // A bad first element refuses the whole bundle. The size given for an element also limits
  // reading inside it: with size 12 the address is cut off, although its remaining bytes do follow
  // in the datagram.
  const Case cases[] = {
      {"first of two", bundle({rec, stop}), 1, "record"},
      {"ping inside", bundle({msg("ping")}), 2, ""},
      {"eight levels", nested, 1, "record"},
      {"nine levels", too_deep, 0, ""},
      {"header only", head, 0, ""},
      {"element size 0", Osc().raw(head).u32(0).raw(rec).b, 0, ""},
      {"element past the end", Osc().raw(head).u32((uint32_t)rec.size() + 4).raw(rec).b, 0, ""},
      {"element size huge", Osc().raw(head).u32(0xFFFFFFFFu).raw(rec).b, 0, ""},
      {"element size cut", head + std::string("\0\0", 2), 0, ""},
      {"element of 7 bytes", Osc().raw(head).u32(7).raw(rec).b, 0, ""},
      {"element shorter than its message", Osc().raw(head).u32(12).raw(rec).b, 0, ""},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.dg);
    EXPECT_EQ(d.result, c.result) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(d.fn, c.fn) << c.name;
    }
  }
}

// Damage to the address or the tag string refuses the datagram. Trouble in the argument data, or a
// tag that is not read, only ends the argument list, and the request goes ahead with what came
// before: ",is" with 8 and a cut string gives {"value":8}.
TEST_F(CtlCodec, HostileDatagramsAreRefusedOrCutShort) {
  const std::string addr = Osc().str("/pennfold/hask/fn/ab").b;  // 20 characters: 24 bytes
  struct Case {
    const char* name;
    std::string dg;
    int32_t result;
    const char* args;
  };
  // Padding counts as part of a string: the first 21 bytes of addr hold all 20 characters and a
  // NUL, yet are refused because three padding bytes are missing. The tag limit includes the
  // comma, so a comma and 30 tags pass and one more tag does not.
  const Case cases[] = {
      {"address without NUL", std::string("/pennfold/hask/fn/abcdefg"), 0, ""},
      {"address padding past the end", addr.substr(0, 21), 0, ""},
      {"address of 256", msg("fn/" + std::string(256 - 18, 'a')), 0, ""},
      {"tags without comma", Osc().raw(addr).str("si").b, 0, ""},
      {"tags without NUL", addr + ",sss", 0, ""},
      {"tags of 32", Osc().raw(addr).str("," + std::string(31, 'T')).b, 0, ""},
      {"tags of 31", Osc().raw(addr).str("," + std::string(30, 'T')).b, 1, "{\"value\":true}"},
      {"int cut short", Osc().raw(addr).str(",i").raw(std::string("\0\0", 2)).b, 1, "{}"},
      {"double cut short", Osc().raw(addr).str(",d").i32(1).b, 1, "{}"},
      {"string without NUL", Osc().raw(addr).str(",s").raw("abcd").b, 1, "{}"},
      {"string padding past the end", Osc().raw(addr).str(",s").raw(std::string("abcd\0", 5)).b, 1,
       "{}"},
      {"int then cut string", Osc().raw(addr).str(",is").i32(8).raw("ab").b, 1, "{\"value\":8}"},
      {"blob ends the reading", Osc().raw(addr).str(",ibi").i32(5).u32(3).raw("xyz").i32(1).b, 1,
       "{\"value\":5}"},
      {"time tag ends the reading", Osc().raw(addr).str(",ti").u64(1).i32(2).b, 1, "{}"},
      {"unknown tag", Osc().raw(addr).str(",?i").i32(1).b, 1, "{}"},
      {"more tags than data", Osc().raw(addr).str(",iiiiiiii").i32(1).b, 1, "{\"value\":1}"},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.dg);
    EXPECT_EQ(d.result, c.result) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(d.args, c.args) << c.name;
    }
  }
}

TEST_F(CtlCodec, EveryTruncationAndRandomDamageStaysInBounds) {
  // One seed for each way of reading: an object argument, a route with tags of many sizes, a
  // registry key, and nested bundles.
  const std::vector<std::string> seeds = {
      Osc().str("/pennfold/hask/fn/record").str(",s").str("{\"confirm\":true}").b,
      Osc()
          .str("/pennfold/hask/gate/threshold_db")
          .str(",fidhTFNsS")
          .f32(-20)
          .i32(3)
          .f64(1.5)
          .u64(9)
          .str("on")
          .str("sym")
          .b,
      Osc().str("/pennfold/hask/s/threshold_db").str(",f").f32(-30).b,
      bundle({bundle({msg("ping")}), msg("state")}),
  };
  // Both ends are included, so the empty and the complete datagram are decoded too.
  for (const std::string& s : seeds)
    for (size_t n = 0; n <= s.size(); n++) {
      const int32_t r = decode(s.substr(0, n)).result;
      // Damage makes the right answer unpredictable, so only the range of the result is checked
      // here; the terminator and JSON checks in decode() still apply to whatever is accepted.
      EXPECT_TRUE(r >= 0 && r <= 2);
    }
  // The fixed seed gives the same sequence on every platform, as the standard defines this
  // generator's output. A failing round therefore repeats on the next run.
  std::mt19937 rng(1234);
  // 4,000 rounds over four seeds damage each of them 1,000 times.
  for (int round = 0; round < 4000; round++) {
    std::string dg = seeds[(size_t)round % seeds.size()];
    const int flips = 1 + (int)(rng() % 6);
    for (int f = 0; f < flips; f++) {
      // The modulus is never zero: the seeds are not empty and a cut keeps at least the chosen
      // byte. Later changes in the same round work on the shortened datagram.
      const size_t at = rng() % dg.size();
      switch (rng() % 3) {
        case 0:
          dg[at] = (char)(rng() & 0xFF);
          break;
        case 1:
          // A NUL ends strings early and clears bytes of sizes, so it gets its own case; a random
          // byte would be zero only once in 256 tries.
          dg[at] = '\0';
          break;
        default:
          dg.resize(at + 1);
          break;
      }
    }
    const int32_t r = decode(dg).result;
    EXPECT_TRUE(r >= 0 && r <= 2);
  }
}

// ---------------------------------------------------------------------------------------------
// JSON helpers

TEST(CtlJson, StringEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"tab\there", "\"tab\\u0009here\""},
      {"line\nfeed", "\"line\\nfeed\""},
      {"cr\r", "\"cr\\u000d\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\x7F/", "\"\x7F/\""},
  };
  for (const Case& c : cases) {
    char buf[128];
    const int32_t n = corva_ctl_json_str(buf, sizeof buf, c.in);
    EXPECT_EQ(std::string(buf), c.out) << c.in;
    EXPECT_EQ(n, (int32_t)strlen(c.out));
    CjValue v{};
    // Parsing the result back shows that it is valid JSON and not merely equal to the table.
    EXPECT_TRUE(cj_parse(buf, (uint64_t)n, &v, nullptr, 0)) << buf;
  }
  char buf[16];
  // A null string is written as an empty one; 2 counts its two quotes.
  EXPECT_EQ(corva_ctl_json_str(buf, sizeof buf, nullptr), 2);
  EXPECT_STREQ(buf, "\"\"");
}

// A string without enough room is not cut: the function returns 0 and leaves an empty buffer, so
// half a JSON string never gets out.
TEST(CtlJson, StringCapacityRule) {
  char buf[64];
  // Each byte needs 8 bytes of room before it: "ab" needs a capacity of 10.
  EXPECT_EQ(corva_ctl_json_str(buf, 9, "ab"), 0);
  EXPECT_STREQ(buf, "");
  // Before the b, the opening quote and the a take 2 bytes, and 2 + 8 is 10. The 8 covers the
  // longest escape of 6 bytes, the closing quote and the terminator. The result needs only 5
  // bytes, so a buffer of exactly that size is still too small.
  EXPECT_EQ(corva_ctl_json_str(buf, 10, "ab"), 4);
  EXPECT_EQ(corva_ctl_json_str(buf, 2, ""), 0);
  // With no bytes to write, the two quotes and the terminator are all that must fit.
  EXPECT_EQ(corva_ctl_json_str(buf, 3, ""), 2);
  EXPECT_EQ(corva_ctl_json_strn(buf, sizeof buf, "abcdef", 3), 5);
  EXPECT_STREQ(buf, "\"abc\"");
  // The count is an upper limit: the NUL ends the text earlier, leaving "a" in quotes, 3
  // characters.
  EXPECT_EQ(corva_ctl_json_strn(buf, sizeof buf, "a\0bc", 4), 3);
}

// The input is text and is judged by JSON's grammar and by range. A leading zero, plus sign or
// space, or a bare trailing point, gets quotes; so does 1e999, which is well formed but too large
// for a double.
TEST(CtlJson, NumbersAreBareOnlyWhenJson) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"12", "12"},       {"-0.5", "-0.5"},     {"1e+21", "1e+21"},     {"nan", "\"nan\""},
      {"inf", "\"inf\""}, {"-inf", "\"-inf\""}, {"1e999", "\"1e999\""}, {"012", "\"012\""},
      {" 1", "\" 1\""},   {"1.", "\"1.\""},     {"+1", "\"+1\""},       {"", "\"\""},
  };
  for (const Case& c : cases) {
    char buf[32];
    corva_ctl_json_num(buf, sizeof buf, c.in);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  char small[3];
  // The three digits need a fourth byte for the terminator, and nothing is written in part.
  EXPECT_EQ(corva_ctl_json_num(small, sizeof small, "123"), 0);
  EXPECT_STREQ(small, "");
}

TEST(CtlJson, ArgumentReaders) {
  const char* args =
      "{\"yes\":\"yes\",\"off\":\"off\",\"on\":\"on\",\"e\":\"1e3\",\"t\":true,\"f\":false,"
      "\"n\":1.50,\"z\":null,\"arr\":[1],\"empty\":\"\",\"nan\":\"nan\",\"q\":\"a\\\"b\","
      "\"big\":1e999,\"dup\":1,\"dup\":2}";
  struct NumCase {
    const char* name;
    bool ok;
    double value;
  };
  // The words "on" and "off" read as 1 and 0, but "yes" is refused here, although a route's
  // ":bool" accepts it. Strings that hold a number count as numbers, so "1e3" is 1000. Of two
  // members with the same name the first one wins.
  const NumCase nums[] = {
      {"yes", false, 0}, {"off", true, 0},      {"on", true, 1},   {"e", true, 1000},
      {"t", true, 1},    {"f", true, 0},        {"n", true, 1.5},  {"z", false, 0},
      {"arr", false, 0}, {"empty", false, 0},   {"nan", false, 0}, {"big", false, 0},
      {"dup", true, 1},  {"missing", false, 0},
  };
  for (const NumCase& c : nums) {
    // No row expects -99, so a reader that reports success without storing a value fails the
    // comparison.
    double v = -99;
    EXPECT_EQ(corva_ctl_arg_num(args, c.name, &v), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.name;
    }
  }
  double v;
  // Arguments that are no object, or null, behave like an object without the member.
  EXPECT_FALSE(corva_ctl_arg_num("not json", "a", &v));
  EXPECT_FALSE(corva_ctl_arg_num("[1]", "a", &v));
  EXPECT_FALSE(corva_ctl_arg_num(nullptr, "a", &v));

  char buf[8];
  EXPECT_TRUE(corva_ctl_arg_str(args, "q", buf, sizeof buf));
  // Strings come back with their escapes resolved, without the backslash.
  EXPECT_STREQ(buf, "a\"b");
  EXPECT_TRUE(corva_ctl_arg_str(args, "n", buf, sizeof buf));
  EXPECT_STREQ(buf, "1.50");  // as written
  EXPECT_TRUE(corva_ctl_arg_str(args, "t", buf, sizeof buf));
  EXPECT_STREQ(buf, "true");
  // Unlike a string, a number is refused when it does not fit, since a shortened number could be
  // read as a different value.
  EXPECT_FALSE(corva_ctl_arg_str(args, "n", buf, 4));  // "1.50" needs 5
  EXPECT_TRUE(corva_ctl_arg_str(args, "e", buf, 3));   // strings are cut to fit
  EXPECT_STREQ(buf, "1e");
  // Null and arrays have no text form here and fail in the same way as a missing member.
  EXPECT_FALSE(corva_ctl_arg_str(args, "z", buf, sizeof buf));
  EXPECT_FALSE(corva_ctl_arg_str(args, "arr", buf, sizeof buf));
  EXPECT_FALSE(corva_ctl_arg_str(args, "missing", buf, sizeof buf));
}

}  // namespace
