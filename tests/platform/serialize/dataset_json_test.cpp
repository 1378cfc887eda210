/*
 * Tests the conversion between query datasets and JSON in both directions. The fixture builds an
 * in-memory master whose fields cover each value kind, with SENHA hidden and CALC read-only, plus
 * a detail linked from master ID to detail MASTER_ID. add_row appends one master record and then
 * one detail record per quantity. Writing uses lower-case field names as keys, leaves hidden
 * fields out, and nests the detail rows under a key derived from the detail's name. Loading
 * matches keys to fields regardless of case and skips hidden and read-only fields.
 */
#include "platform/serialize/dataset_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/web/json_reader.h"

namespace qxb::serialize {
namespace {

using db::Query;
using db::Value;
using Json = nlohmann::ordered_json;

// An in-memory master with every kind of value and a linked detail.
class DatasetJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_.AddField("ID", db::ftInteger);
    master_.AddField("Nome", db::ftString, 40);
    // Hidden: never written to JSON, and a value sent for it is not loaded.
    master_.AddField("SENHA", db::ftString, 20).SetVisible(false);
    master_.AddField("VALOR", db::ftBCD, 2);
    master_.AddField("TAXA", db::ftFloat);
    master_.AddField("NASC", db::ftDate);
    master_.AddField("HORA", db::ftTime);
    master_.AddField("ALTERADO", db::ftTimeStamp);
    master_.AddField("FOTO", db::ftBlob);
    master_.AddField("ATIVO", db::ftBoolean);
    // Read-only: written (as null when empty), but a value sent for it is not loaded.
    master_.AddField("CALC", db::ftInteger).SetReadOnly(true);
    master_.CreateDataSet();
    detail_.AddField("MASTER_ID", db::ftInteger).SetVisible(false);
    detail_.AddField("QTD", db::ftInteger);
    // LoadFromJson fills each detail's MASTER_ID from the master's ID through this link, as the
    // loading test shows.
    detail_.SetMasterSource(&master_, "ID", "MASTER_ID");
    detail_.CreateDataSet();
  }

  void add_row(int id, const std::vector<int>& quantities) {
    master_.Append();
    master_.FieldByName("ID").SetValue(id);
    master_.FieldByName("Nome").SetValue("Conceição");
    master_.FieldByName("SENHA").SetValue("hidden");
    // 123450 with scale 2 is 1234.50, written as 1234.5.
    master_.FieldByName("VALOR").SetValue(db::Decimal{123450, 2});
    master_.FieldByName("TAXA").SetValue(0.25);
    master_.FieldByName("NASC").SetValue(db::Date{1990, 12, 31});
    // The last part counts ten-thousandths of a second: 70 is written as .007, and 9990 below as
    // .999.
    master_.FieldByName("HORA").SetValue(db::Time{8, 5, 3, 70});
    master_.FieldByName("ALTERADO").SetValue(db::DateTime{{2024, 1, 2}, {23, 59, 59, 9990}});
    master_.FieldByName("FOTO").SetValue(db::Bytes{std::string("\x00\xff\x10", 3)});
    master_.FieldByName("ATIVO").SetValue(true);
    master_.Post();
    for (int q : quantities) {
      detail_.Append();
      detail_.FieldByName("QTD").SetValue(q);
      detail_.Post();
    }
  }

  Query master_{nullptr, "qryCadastro"};
  // The name qryItens gives the detail rows their key, itens.
  Query detail_{nullptr, "qryItens"};
};

const char* const kRow1 =
    "{\"id\":1,\"nome\":\"Concei\\u00e7\\u00e3o\",\"valor\":1234.5,\"taxa\":0.25,"
    "\"nasc\":\"1990-12-31\",\"hora\":\"08:05:03.007\",\"alterado\":\"2024-01-02T23:59:59.999Z\","
    "\"foto\":\"AP8Q\",\"ativo\":true,\"calc\":null,\"itens\":[{\"qtd\":5},{\"qtd\":6}]}";

TEST_F(DatasetJsonTest, ArraysAndObjectsFollowTheAnswerConventions) {
  // An empty dataset writes an empty array, and an empty object since there is no current record.
  EXPECT_EQ(to_json_array_text(master_), "[]");
  EXPECT_EQ(to_json_object_text(master_), "{}");
  add_row(1, {5, 6});
  add_row(2, {});
  // Index 6 holds the id digit of kRow1, so this gives the text of row 2.
  std::string row2 = std::string(kRow1).replace(6, 1, "2");
  // Row 2 has no detail rows, so its object has no itens key at all rather than an empty array.
  row2 = row2.substr(0, row2.find(",\"itens\"")) + "}";
  EXPECT_EQ(to_json_array_text(master_), "[" + std::string(kRow1) + "," + row2 + "]");
  // to_json_object_text writes only the current record, so the cursor goes back to the first one.
  master_.First();
  EXPECT_EQ(to_json_object_text(master_), kRow1);
  // The Json forms must equal the parsed text forms, so both paths give the same keys and values.
  EXPECT_EQ(to_json_object(master_), Json::parse(kRow1));
  EXPECT_EQ(to_json_array(master_), Json::parse(to_json_array_text(master_)));
}

TEST_F(DatasetJsonTest, ADatasetOfOneVisibleFieldIsAnArrayOfValues) {
  Query years(nullptr, "qryAnos");
  years.AddField("ANO", db::ftInteger);
  years.AddField("ORDEM", db::ftInteger).SetVisible(false);
  years.CreateDataSet();
  for (int y : {2024, 2023}) {
    years.Append();
    years.FieldByName("ANO").SetValue(y);
    years.Post();
  }
  // With one visible field, each record becomes its bare value instead of an object; the hidden
  // ORDEM does not count.
  EXPECT_EQ(to_json_array_text(years), "[2024,2023]");
}

TEST_F(DatasetJsonTest, DetailKeysDropTheQryPrefix) {
  struct Case {
    std::string name, key;
  };
  // The qry prefix is dropped whatever its case and the rest is lower-cased; a name without the
  // prefix is only lower-cased.
  for (const auto& c : std::vector<Case>{{"qryMovimentos", "movimentos"},
                                         {"QRYAlteracoes", "alteracoes"},
                                         {"ocorrencias", "ocorrencias"},
                                         {"Lista", "lista"}}) {
    Query q(nullptr, c.name);
    EXPECT_EQ(detail_key(q), c.key);
  }
}

TEST_F(DatasetJsonTest, LoadingMatchesVisibleWritableFieldsAndFillsDetails) {
  Json body = Json::parse(R"({
    "id": 7, "NOME": "Zé", "senha": "ignored", "calc": 99, "unknown": 1,
    "valor": 12.34, "taxa": 1, "nasc": "2001-02-03", "hora": "10:11:12.5",
    "alterado": "2024-05-06T07:08:09.010-03:00", "foto": "AP8Q", "ativo": false,
    "itens": [{"qtd": 1}, {"qtd": "2"}]})");
  // NOME fills Nome because matching ignores case; senha (hidden), calc (read-only) and the
  // unknown key are ignored, and the detail's qtd accepts the text "2".
  LoadFromJson(master_, &body);
  EXPECT_EQ(master_.FieldByName("ID").AsInteger(), 7);
  EXPECT_EQ(master_.FieldByName("Nome").AsString(), "Zé");
  EXPECT_TRUE(master_.FieldByName("SENHA").IsNull());
  EXPECT_TRUE(master_.FieldByName("CALC").IsNull());
  EXPECT_EQ(master_.FieldByName("VALOR").AsValue(), Value(db::Decimal{1234, 2}));
  EXPECT_EQ(master_.FieldByName("TAXA").AsFloat(), 1.0);
  EXPECT_EQ(master_.FieldByName("NASC").AsValue(), Value(db::Date{2001, 2, 3}));
  // Half a second is stored as 5000 ten-thousandths.
  EXPECT_EQ(master_.FieldByName("HORA").AsValue(), Value(db::Time{10, 11, 12, 5000}));
  // The offset -03:00 is not applied: the clock time is kept as sent, and milliseconds 010 become
  // 100 ten-thousandths.
  EXPECT_EQ(master_.FieldByName("ALTERADO").AsValue(),
            Value(db::DateTime{{2024, 5, 6}, {7, 8, 9, 100}}));
  EXPECT_EQ(master_.FieldByName("FOTO").AsValue(),
            Value(db::Bytes{std::string("\x00\xff\x10", 3)}));
  EXPECT_FALSE(master_.FieldByName("ATIVO").AsBoolean());
  // Loading appends a new record, so the record counts as inserted.
  EXPECT_EQ(master_.GetUpdateStatus(), db::usInserted);
  ASSERT_EQ(detail_.RecordCount(), 2);
  detail_.Last();
  EXPECT_EQ(detail_.FieldByName("QTD").AsInteger(), 2);
  // The loaded detail record carries the master's ID in its link field.
  EXPECT_EQ(detail_.FieldByName("MASTER_ID").AsInteger(), 7);

  Json change = Json::parse(R"({"nome": null, "taxa": 2.5})");
  // Merging changes only the keys sent: null empties Nome, and ID keeps 7.
  MergeFromJson(master_, &change);
  EXPECT_TRUE(master_.FieldByName("Nome").IsNull());
  EXPECT_EQ(master_.FieldByName("TAXA").AsFloat(), 2.5);
  EXPECT_EQ(master_.FieldByName("ID").AsInteger(), 7);
}

// A form's empty input arrives as "": in a number, date, time or flag it is no value, as null is;
// a text field keeps what was sent.
TEST_F(DatasetJsonTest, BlankTextIsNoValueOutsideTextFields) {
  // Each blank is loaded in turn into the same dataset; text made only of spaces or a tab counts
  // as blank too.
  for (const char* blank : {"", "  ", "\t"}) {
    Json body = {{"id", blank},   {"nome", blank}, {"valor", blank},    {"taxa", blank},
                 {"nasc", blank}, {"hora", blank}, {"alterado", blank}, {"ativo", blank}};
    LoadFromJson(master_, &body);
    for (const char* name : {"ID", "VALOR", "TAXA", "NASC", "HORA", "ALTERADO", "ATIVO"}) {
      EXPECT_TRUE(master_.FieldByName(name).IsNull()) << name << " from \"" << blank << "\"";
    }
    // The text field stores the blank exactly as sent, spaces and tab included.
    EXPECT_EQ(master_.FieldByName("Nome").AsValue(), Value(std::string(blank)));
  }
}

TEST_F(DatasetJsonTest, LoadingFailuresSayWhy) {
  Json array = Json::array();
  Json bad_number = Json::parse(R"({"id": "seven"})");
  Json bad_date = Json::parse(R"({"nasc": "03/02/2001"})");
  Json bad_blob = Json::parse(R"({"foto": "Zm9v*"})");
  Json blob_after_padding = Json::parse(R"({"foto": "Zg==Zg"})");
  Json blob_cut_short = Json::parse(R"({"foto": "Zm9vY"})");  // not stored as "foo"
  struct Case {
    const Json* body;
    std::string message;
  };
  // A missing body and a non-object body give the same message; conversion errors name the field,
  // but Base64 errors do not.
  const std::vector<Case> cases = {
      {nullptr, "JSON not defined"},
      {&array, "JSON not defined"},
      {&bad_number, "Field 'ID': Cannot convert text \"seven\" to integer"},
      {&bad_date, "Field 'NASC': Cannot convert text \"03/02/2001\" to date"},
      {&bad_blob, "Invalid Base64 text"},
      {&blob_after_padding, "Invalid Base64 text"},
      {&blob_cut_short, "Invalid Base64 text"},
  };
  for (const auto& c : cases) {
    try {
      LoadFromJson(master_, c.body);
      ADD_FAILURE() << c.message;
    } catch (const db::DbError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // After each failure the dataset is back in browse state with no record, so nothing of the
    // failed load remains.
    EXPECT_EQ(master_.State(), db::dsBrowse);
    EXPECT_TRUE(master_.IsEmpty());
  }
}

// A number from a body goes in as it was sent: a text field takes its text, a numeric field its
// exact value, and what the field cannot hold is refused naming the field, nothing loaded.
TEST(DatasetJsonNumbers, AreStoredAsSentOrRefused) {
  Query q(nullptr, "qryNumeros");
  q.AddField("TEXTO", db::ftString, 100);
  q.AddField("PEQUENO", db::ftSmallint);
  q.AddField("INTEIRO", db::ftInteger);
  q.AddField("GRANDE", db::ftLargeint);
  // VALOR keeps 2 decimal places: 12.3 is stored as Decimal{1230, 2}, and 12.345 is refused.
  q.AddField("VALOR", db::ftBCD, 2);
  q.AddField("MOEDA", db::ftCurrency);
  q.AddField("TAXA", db::ftFloat);
  q.CreateDataSet();
  // Thirty digits, more than any 64-bit integer holds.
  const std::string kThirty = "123456789012345678901234567890";
  // The least positive denormal, about 4.94e-324; the point halfway between it and zero lies
  // between the texts ending in 27 and 28, so the first rounds to zero and the second to this
  // value.
  const double kLeastDenormal = std::numeric_limits<double>::denorm_min();
  const struct {
    std::string field, sent;
    Value stored;
    std::string refusal;  // empty: stored
  } cases[] = {
      {"TEXTO", "12345678901234567890", Value("12345678901234567890"), ""},
      {"TEXTO", "18446744073709551615", Value("18446744073709551615"), ""},
      {"TEXTO", kThirty, Value(kThirty), ""},
      {"TEXTO", "1.50", Value("1.50"), ""},
      {"TEXTO", "-1e2", Value("-1e2"), ""},
      {"TEXTO", "0.5", Value("0.5"), ""},
      {"PEQUENO", "-32768", Value(int64_t{-32768}), ""},
      {"INTEIRO", "2147483647", Value(int64_t{2147483647}), ""},
      {"INTEIRO", "2.0", Value(int64_t{2}), ""},
      {"INTEIRO", "1e3", Value(int64_t{1000}), ""},
      {"INTEIRO", "\"42\"", Value(int64_t{42}), ""},
      {"GRANDE", "9223372036854775807", Value(INT64_MAX), ""},
      {"VALOR", "12.3", Value(db::Decimal{1230, 2}), ""},
      {"VALOR", "1234567890123456.78", Value(db::Decimal{123456789012345678, 2}), ""},
      {"MOEDA", "0.0001", Value(db::Decimal{1, 4}), ""},
      {"TAXA", "0.1", Value(0.1), ""},
      // Past the least denormal, the nearest double is a zero of the number's sign.
      {"TAXA", "1e-400", Value(0.0), ""},
      {"TAXA", "-1e-400", Value(-0.0), ""},
      {"TAXA", "2.4703282292062327e-324", Value(0.0), ""},
      {"TAXA", "-2.4703282292062327e-324", Value(-0.0), ""},
      {"TAXA", "2.4703282292062328e-324", Value(kLeastDenormal), ""},
      {"TAXA", "-5e-324", Value(-kLeastDenormal), ""},
      {"TAXA", "\"1e-99999\"", Value(0.0), ""},
      {"PEQUENO", "32768", {}, "Field 'PEQUENO': Value 32768 is out of range"},
      {"INTEIRO", "2147483648", {}, "Field 'INTEIRO': Value 2147483648 is out of range"},
      {"INTEIRO",
       "18446744073709551615",
       {},
       "Field 'INTEIRO': Value 18446744073709551615 is out of range"},
      {"GRANDE",
       "9223372036854775808",
       {},
       "Field 'GRANDE': Value 9223372036854775808 is out of range"},
      {"GRANDE", kThirty, {}, "Field 'GRANDE': Value " + kThirty + " is out of range"},
      {"INTEIRO", "1.5", {}, "Field 'INTEIRO': Value 1.5 is not a whole number"},
      {"INTEIRO", "\"1.5\"", {}, "Field 'INTEIRO': Value 1.5 is not a whole number"},
      {"VALOR", "12.345", {}, "Field 'VALOR': Value 12.345 has more than 2 decimal places"},
      {"VALOR",
       "99999999999999999.99",
       {},
       "Field 'VALOR': Value 99999999999999999.99 is out of range"},
      {"TAXA", "1e400", {}, "Field 'TAXA': Value 1e400 is out of range"},
      {"TAXA", "-1e400", {}, "Field 'TAXA': Value -1e400 is out of range"},
      {"TAXA",
       "1.7976931348623159e308",
       {},
       "Field 'TAXA': Value 1.7976931348623159e308 is out of range"},
      {"TEXTO", "[1, 2]", {}, "Field 'TEXTO': a JSON array is not a value"},
      {"INTEIRO", "{\"x\": 1}", {}, "Field 'INTEIRO': a JSON object is not a value"},
  };
  for (const auto& c : cases) {
    // The value is pasted in as raw JSON, so the quoted cases send a string and the others a JSON
    // number.
    const std::string text = "{\"" + c.field + "\": " + c.sent + "}";
    // Parsed with the web reader, whose numbers must keep their sent text, since TEXTO expects
    // values such as 1.50 and -1e2 unchanged.
    const std::optional<Json> body = web::ReadJson(text);
    ASSERT_TRUE(body) << text;
    try {
      LoadFromJson(q, &*body);
      EXPECT_EQ(c.refusal, "") << text;
      EXPECT_EQ(q.FieldByName(c.field).AsValue(), c.stored) << text;
      // The kind must match as well as the value; for example, INTEIRO loaded from 2.0 must hold
      // the integer 2.
      EXPECT_EQ(q.FieldByName(c.field).AsValue().kind(), c.stored.kind()) << text;
      // For floats the sign is checked separately, because 0.0 and -0.0 compare equal as doubles
      // and several cases differ only in that sign.
      if (c.stored.kind() == db::Value::Kind::Float) {
        EXPECT_EQ(std::signbit(q.FieldByName(c.field).AsFloat()),
                  std::signbit(c.stored.as_double()))
            << text;
      }
    } catch (const ValueRefused& e) {
      EXPECT_EQ(e.what(), c.refusal) << text;
      // A refused value leaves the dataset in browse state with no record added.
      EXPECT_EQ(q.State(), db::dsBrowse) << text;
    }
  }
  // Each of the 23 stored cases appended one record; the 14 refused cases appended none.
  EXPECT_EQ(q.RecordCount(), 23);
}

}  // namespace
}  // namespace qxb::serialize
