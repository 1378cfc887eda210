// The change-of-personal-data routes over HTTP with a token: the module in a host of its own on a
// fresh payroll database, the stored rows read back from that database.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/image/image.h"
#include "platform/rtl/base64.h"
#include "platform/serialize/dataset_json.h"
#include "tests/api/module_host/module_host.h"
#include "tests/support/test_database.h"

namespace qxb::testing {
namespace {

using Json = nlohmann::ordered_json;
const std::string kRoute = "/solicitacoes/alteracoes/cadastrais";

// Forms 104 (the worker's table) and 900 (a table of its own, with a computed column), and a
// configuration: personal data with its photo but not its documents; extracurricular courses,
// languages and previous service shown; dependants, higher education and bank accounts not.
// The calls' bound of the module's settings (timeoutComandoBanco).
constexpr long kBoundMs = 4000;

const std::vector<std::string> kFixture = {
    // A document named "falha.pdf" cannot be written after its request was applied.
    "create exception E_DOCUMENTO 'o documento não pode ser gravado'",
    // One named "girar.pdf" keeps the server busy while it is written, past the calls' bound.
    "create trigger T_DOCUMENTO_FALHA for SOLICITACAO_ALT_CAD_DOC before update as "
    "declare ATE timestamp; begin "
    "if (new.NOMEARQ = 'falha.pdf') then exception E_DOCUMENTO; "
    "if (new.NOMEARQ = 'girar.pdf') then begin "
    "ATE = dateadd(20 second to cast('NOW' as timestamp)); "
    "while (cast('NOW' as timestamp) < ATE) do begin end end end",
    "create table FORM_CAMPOS (C_PRIMEIRO varchar(10) not null, C_SEGUNDO varchar(60), "
    "C_CALCULADO computed by (C_PRIMEIRO || 'x'), C_TERCEIRO integer)",
    "insert into FORMS (CODIGO, NOME, TABELA) values (104, 'Dados pessoais', 'TRABALHADOR')",
    "insert into FORMS (CODIGO, NOME, TABELA) values (900, 'Campos', 'FORM_CAMPOS')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (1, 104, 'CEP', 'S')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (2, 104, 'FOTO', 'S')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (3, 104, "
    "'DOCUMENTOS_APRESENTADOS', 'N')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (4, 458, 'CURSO', 'N')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (5, 457, 'CURSO', 'S')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (6, 459, 'IDIOMA', 'S')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (7, 196, 'NOME', 'S')",
    // Form 900, configured out of column order, with a computed and a missing column.
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (10, 900, 'C_TERCEIRO', 'S')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (11, 900, 'C_CALCULADO', 'S')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (12, 900, 'INEXISTENTE', 'S')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (13, 900, 'C_SEGUNDO', 'N')",
    "insert into ALT_CAD_CONFIG (ID, FORM, CAMPO, EXIBIR) values (14, 900, 'C_PRIMEIRO', 'S')",
};

const char* const kGenerators[] = {"GEN_SOLICITACAO_ALT_CAD", "GEN_SOLICITACAO_ALT_CAD_REG",
                                   "GEN_SOLICITACAO_ALT_CAD_DOC", "GEN_SOLICITACAO_ALT_CAD_FOTO"};

std::string Md5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    hex += pair;
  }
  return hex;
}

std::vector<std::string> KeysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// One part of a multipart/form-data body.
struct Part {
  std::string name;
  std::string file_name;  // empty: a plain field
  std::string content_type;
  std::string data;
};

const std::string kBoundary = "----qxbBoundary7MA4YWxkTrZu0gW";

std::string Multipart(const std::vector<Part>& parts, const std::string& boundary = kBoundary) {
  std::string body;
  for (const Part& part : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (!part.file_name.empty()) body += "; filename=\"" + part.file_name + "\"";
    body += "\r\n";
    if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
    body += "\r\n" + part.data + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

class AlteracaoCadastral : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database_ = new TestDatabase("qxb");
    Exec(kFixture);
    host_ = new ModuleHost(QXB_MODULE_PATH, Json{{"servidorQxb", ""},
                                                 {"portaQxb", ""},
                                                 {"bancoQxb", database_->path()},
                                                 {"timeoutComandoBanco", kBoundMs}});
  }
  static void TearDownTestSuite() {
    delete host_;
    delete database_;
  }

  // Every test starts with no request stored and the generators at 0.
  void SetUp() override {
    std::vector<std::string> reset = {"delete from SOLICITACAO_ALT_CAD"};
    for (const char* generator : kGenerators) {
      reset.push_back(std::string("alter sequence ") + generator + " restart with 0");
    }
    Exec(reset);
  }

  static void Exec(const std::vector<std::string>& statements) {
    db::Connection connection(database_->definition());
    for (const std::string& sql : statements) connection.ExecSQL(sql);
  }
  // The rows of `sql` as the services answer them (plain values for a single column).
  static Json Rows(const std::string& sql) {
    db::Connection connection(database_->definition());
    db::Query query(&connection);
    query.Open(sql);
    return serialize::to_json_array(query);
  }
  static int64_t Generator(const std::string& name) {
    return Rows("select gen_id(" + name + ", 0) from RDB$DATABASE")[0].get<int64_t>();
  }
  // The stored rows of every request table, as one count each.
  static std::vector<int64_t> StoredCounts() {
    std::vector<int64_t> counts;
    for (const char* table : {"SOLICITACAO_ALT_CAD", "SOLICITACAO_ALT_CAD_REG",
                              "SOLICITACAO_ALT_CAD_DOC", "SOLICITACAO_ALT_CAD_FOTO"}) {
      counts.push_back(Rows(std::string("select count(*) from ") + table)[0].get<int64_t>());
    }
    return counts;
  }
  // The stored blob `column` of the only row of `table`, decoded.
  static std::string StoredBlob(const std::string& table, const std::string& column) {
    const Json rows = Rows("select " + column + " from " + table);
    EXPECT_EQ(rows.size(), 1u) << table;
    if (rows.size() != 1 || rows[0].is_null()) return "";
    return rtl::base64_decode(rows[0].get<std::string>());
  }

  // An upload's answer: 400 with `error` and nothing stored, or, when `error` is nullptr, 204
  // with `stored_file` stored as the document.
  static void ExpectUploadAnswer(const http::Response& answer, const char* name, const char* error,
                                 const std::string& stored_file) {
    if (error) {
      EXPECT_EQ(answer.status, 400) << name << ": " << answer.body;
      EXPECT_EQ(Json::parse(answer.body), (Json{{"error", error}})) << name;
      EXPECT_EQ(StoredCounts(), (std::vector<int64_t>{0, 0, 0, 0})) << name;
    } else {
      EXPECT_EQ(answer.status, 204) << name << ": " << answer.body;
      EXPECT_EQ(StoredBlob("SOLICITACAO_ALT_CAD_DOC", "PDF"), stored_file) << name;
    }
  }

  http::Response Post(const Json& body) {
    return host_->Call("POST", kRoute, body.dump(), "application/json");
  }
  http::Response Upload(const std::string& what, const std::string& body,
                        const std::string& content_type = "multipart/form-data; boundary=" +
                                                          kBoundary) {
    return host_->Call("POST", kRoute + "/" + what, body, content_type);
  }

  static TestDatabase* database_;
  static ModuleHost* host_;
};
TestDatabase* AlteracaoCadastral::database_ = nullptr;
ModuleHost* AlteracaoCadastral::host_ = nullptr;

Json Request(Json extra = Json::object()) {
  Json request = {{"registro", "000101"}, {"entidade", "001"}, {"form_id", 104}};
  for (const auto& item : extra.items()) request[item.key()] = item.value();
  return request;
}

TEST_F(AlteracaoCadastral, MenusAnswerTheTenSwitchesInOrder) {
  const http::Response answer = host_->Get(kRoute + "/menus");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json menus = Json::parse(answer.body);
  EXPECT_EQ(KeysOf(menus),
            (std::vector<std::string>{"dadosPessoais", "fotoCadastro", "documentosApresentados",
                                      "dependentes", "ensinoSuperior", "cursoExtra", "idioma",
                                      "contaBancaria", "tempoServicosAnteriores", "historico"}));
  const Json expected = {
      {"dadosPessoais", true}, {"fotoCadastro", true},    {"documentosApresentados", false},
      {"dependentes", false},  {"ensinoSuperior", false}, {"cursoExtra", true},
      {"idioma", true},        {"contaBancaria", false},  {"tempoServicosAnteriores", true},
      {"historico", true}};
  EXPECT_EQ(menus, expected);
}

TEST_F(AlteracaoCadastral, FieldsOfAFormComeInTheTablesColumnOrder) {
  const struct {
    std::string form;
    Json expected;
  } cases[] = {
      {"900", Json::parse(R"([
         {"campo": "C_PRIMEIRO", "exibir": "S", "tamanho": 10, "obrigatorio": "S"},
         {"campo": "C_SEGUNDO", "exibir": "N", "tamanho": 60, "obrigatorio": "N"},
         {"campo": "C_TERCEIRO", "exibir": "S", "tamanho": 4, "obrigatorio": "N"}])")},
      {"104",
       Json::parse(R"([{"campo": "CEP", "exibir": "S", "tamanho": 8, "obrigatorio": "N"}])")},
      {"61", Json::array()},
  };
  for (const auto& c : cases) {
    const http::Response answer = host_->Get(kRoute + "/menus/" + c.form + "/campos");
    ASSERT_EQ(answer.status, 200) << c.form << ": " << answer.body;
    EXPECT_EQ(Json::parse(answer.body), c.expected) << c.form;
  }
}

TEST_F(AlteracaoCadastral, PostStoresTheRequestWithItsItemsFromTheTopOfOneBlock) {
  Exec({"alter sequence GEN_SOLICITACAO_ALT_CAD_REG restart with 500"});
  const Json sent = Request({{"id", 77},
                             {"protocolo", "CLIENTE"},
                             {"situacao", 4},
                             {"alteracoes",
                              {{{"coluna", "CEP"}, {"valor", "95180000"}},
                               {{"coluna", "ENDERECO"}, {"valor", "Rua das Hortênsias"}},
                               {{"coluna", "NUMERO"}, {"valor", "215"}}}}});
  const http::Response answer = Post(sent);
  ASSERT_EQ(answer.status, 201) << answer.body;
  const Json stored = Json::parse(answer.body);
  EXPECT_EQ(KeysOf(stored),
            (std::vector<std::string>{"id", "protocolo", "registro", "entidade", "data_solicitacao",
                                      "situacao", "form_id", "alteracoes"}));
  EXPECT_EQ(stored["id"], 1);
  EXPECT_EQ(stored["situacao"], 0);
  EXPECT_EQ(stored["registro"], "000101");
  EXPECT_EQ(stored["form_id"], 104);
  const std::string protocolo = stored["protocolo"];
  EXPECT_EQ(protocolo.size(), 16u);
  EXPECT_EQ(protocolo.find_first_not_of("0123456789ABCDEF"), std::string::npos) << protocolo;
  EXPECT_TRUE(std::regex_match(stored["data_solicitacao"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << stored["data_solicitacao"];
  EXPECT_EQ(stored["alteracoes"], sent["alteracoes"]);

  EXPECT_EQ(Rows("select ID, SOLICITACAO_ID, COLUNA from SOLICITACAO_ALT_CAD_REG order by ID desc"),
            Json::parse(R"([{"id": 503, "solicitacao_id": 1, "coluna": "CEP"},
                            {"id": 502, "solicitacao_id": 1, "coluna": "ENDERECO"},
                            {"id": 501, "solicitacao_id": 1, "coluna": "NUMERO"}])"));
  EXPECT_EQ(Generator("GEN_SOLICITACAO_ALT_CAD_REG"), 503);
  EXPECT_EQ(Rows("select PROTOCOLO, SITUACAO from SOLICITACAO_ALT_CAD")[0]["protocolo"], protocolo);

  // The items route answers them by request; an unknown request has none.
  const http::Response items = host_->Get(kRoute + "/1/itens");
  ASSERT_EQ(items.status, 200) << items.body;
  Json listed = Json::parse(items.body);
  std::sort(listed.begin(), listed.end(),
            [](const Json& a, const Json& b) { return a["id"] > b["id"]; });
  EXPECT_EQ(listed, Json::parse(R"([{"id": 503, "coluna": "CEP", "valor": "95180000"},
                                    {"id": 502, "coluna": "ENDERECO", "valor": "Rua das Hortênsias"},
                                    {"id": 501, "coluna": "NUMERO", "valor": "215"}])"));
  const http::Response unknown = host_->Get(kRoute + "/999/itens");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(Json::parse(unknown.body), Json::array());
}

TEST_F(AlteracaoCadastral, PostWithoutItemsAndDocumentStoresTheRequestAlone) {
  const http::Response answer = Post(Request());
  ASSERT_EQ(answer.status, 201) << answer.body;
  const Json stored = Json::parse(answer.body);
  EXPECT_FALSE(stored.contains("alteracoes"));
  EXPECT_FALSE(stored.contains("documentos"));
  EXPECT_EQ(StoredCounts(), (std::vector<int64_t>{1, 0, 0, 0}));
  EXPECT_EQ(Generator("GEN_SOLICITACAO_ALT_CAD_REG"), 0);

  const http::Response list = host_->Get(kRoute);
  ASSERT_EQ(list.status, 200) << list.body;
  const Json rows = Json::parse(list.body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(KeysOf(rows[0]),
            (std::vector<std::string>{"id", "protocolo", "registro", "entidade", "data_solicitacao",
                                      "situacao", "form_id", "texto_resposta"}));
  EXPECT_EQ(rows[0]["protocolo"], stored["protocolo"]);
  EXPECT_TRUE(rows[0]["texto_resposta"].is_null());
}

// Whatever the client sends as the document, Base64 or not, in any letter case.
TEST_F(AlteracaoCadastral, PostDiscardsTheDocumentAClientSends) {
  for (const auto& [key, pdf] : std::vector<std::pair<std::string, Json>>{
           {"pdf", "JVBERi0xLjQ="}, {"pdf", "não é Base64!"}, {"PDF", "*"}, {"pdf", 12}}) {
    SetUp();
    const http::Response answer = Post(Request({{"documentos",
                                                 {{{"documentos_selecionados", 3},
                                                   {"nomearq", "rg.pdf"},
                                                   {"id", 50},
                                                   {"solicitacao_id", 60},
                                                   {key, pdf},
                                                   {"idpdf_fs", 9}}}}}));
    ASSERT_EQ(answer.status, 201) << key << " " << pdf << ": " << answer.body;
    const Json document = Json::parse(answer.body)["documentos"][0];
    EXPECT_EQ(KeysOf(document),
              (std::vector<std::string>{"id", "solicitacao_id", "documentos_selecionados",
                                        "nomearq", "hasharq", "pdf", "idpdf_fs", "is_image"}));
    EXPECT_EQ(document["id"], 1);
    EXPECT_EQ(document["solicitacao_id"], 1);
    EXPECT_TRUE(document["pdf"].is_null());
    EXPECT_EQ(document["is_image"], false);
    EXPECT_EQ(document["idpdf_fs"], 9);
    EXPECT_EQ(Rows("select ID, SOLICITACAO_ID, NOMEARQ, PDF from SOLICITACAO_ALT_CAD_DOC"),
              Json::parse(R"([{"id": 1, "solicitacao_id": 1, "nomearq": "rg.pdf", "pdf": null}])"));
  }
}

// The two rules on the document items: an exception on the POST (500), a message on the uploads
// (400); nothing is stored either way.
const struct DocumentRule {
  const char* message;
  Json documentos;
} kDocumentRules[] = {
    {"Só é permitido incluir um arquivo por vez!",
     Json::parse(R"([{"documentos_selecionados": 1, "nomearq": "a.pdf"},
                     {"documentos_selecionados": 2, "nomearq": "b.pdf"}])")},
    {"Informe o tipo de documento!", Json::parse(R"([{"nomearq": "a.pdf"}])")},
    {"Informe o tipo de documento!", Json::parse(R"([{"documentos_selecionados": null}])")},
};

TEST_F(AlteracaoCadastral, DocumentRulesEndThePostWithTheErrorObject) {
  for (const DocumentRule& rule : kDocumentRules) {
    const http::Response answer = Post(Request({{"documentos", rule.documentos}}));
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(Json::parse(answer.body), (Json{{"error", rule.message}}));
    EXPECT_EQ(StoredCounts(), (std::vector<int64_t>{0, 0, 0, 0})) << rule.message;
  }
}

// A number in the body is stored as it was sent or refused with the field's name: an item's text
// keeps every digit, a number its column cannot hold answers 400 and stores nothing.
TEST_F(AlteracaoCadastral, NumbersAreStoredAsSentOrRefused) {
  const auto body = [](const std::string& form_id, const std::string& valor) {
    return R"({"registro": "000101", "entidade": "001", "form_id": )" + form_id +
           R"(, "alteracoes": [{"coluna": "RG", "valor": )" + valor + "}]}";
  };
  const std::string kThirty = "123456789012345678901234567890";
  const struct {
    std::string body;
    std::string stored_or_error;  // the item's stored VALOR, or the answer's message
  } cases[] = {
      {body("104", "12345678901234567890"), "12345678901234567890"},
      {body("104", "18446744073709551615"), "18446744073709551615"},
      {body("104", kThirty), kThirty},
      {body("104", "1.50"), "1.50"},
      {body("18446744073709551615", "1"),
       "Field 'FORM_ID': Value 18446744073709551615 is out of range"},
      {body("2147483648", "1"), "Field 'FORM_ID': Value 2147483648 is out of range"},
      {body("104", "[1, 2]"), "Field 'VALOR': a JSON array is not a value"},
      {body("104", R"({"x": 1})"), "Field 'VALOR': a JSON object is not a value"},
  };
  for (const auto& c : cases) {
    SetUp();
    const http::Response answer = host_->Call("POST", kRoute, c.body, "application/json");
    if (answer.status == 201) {
      EXPECT_EQ(Rows("select VALOR from SOLICITACAO_ALT_CAD_REG"), Json::array({c.stored_or_error}))
          << c.body;
      continue;
    }
    EXPECT_EQ(answer.status, 400) << c.body << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.stored_or_error), std::string::npos) << answer.body;
    EXPECT_EQ(StoredCounts(), (std::vector<int64_t>{0, 0, 0, 0})) << c.body;
  }
}

TEST_F(AlteracaoCadastral, PostOfAnEmptyBodyIsRefused) {
  const http::Response answer = host_->Call("POST", kRoute, "  ", "text/plain");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(Json::parse(answer.body),
            (Json{{"error", "Não foi informado o conteúdo da requisição!"}}));
}

// A PDF with the bytes a line-by-line reader would break: NULs, bare CRs, CRLFs, and a line that
// starts like a delimiter.
const std::string kPdf =
    std::string("%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\n1 0 obj\r<< >>\x00\x01\r\n--") + kBoundary +
    "x\r\n\r\nendobj\n%%EOF\n";

Json Documento(bool is_image, const char* nomearq = "rg.pdf") {
  return Request(
      {{"alteracoes", {{{"coluna", "RG"}, {"valor", "1234567"}}}},
       {"documentos",
        {{{"documentos_selecionados", 2}, {"nomearq", nomearq}, {"is_image", is_image}}}}});
}

Part JsonPart(const Json& request) { return {"json", "", "application/json", request.dump(2)}; }
Part FilePart(const std::string& data, const std::string& name = "file") {
  return {name, "documento.bin", "application/octet-stream", data};
}

TEST_F(AlteracaoCadastral, DocumentUploadStoresAPdfByteForByteWithItsHash) {
  const http::Response answer =
      Upload("documentos", Multipart({JsonPart(Documento(false)), FilePart(kPdf)}));
  ASSERT_EQ(answer.status, 204) << answer.body;
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(StoredCounts(), (std::vector<int64_t>{1, 1, 1, 0}));
  EXPECT_EQ(
      Rows("select SOLICITACAO_ID, NOMEARQ, HASHARQ from SOLICITACAO_ALT_CAD_DOC"),
      (Json::array({{{"solicitacao_id", 1}, {"nomearq", "rg.pdf"}, {"hasharq", Md5(kPdf)}}})));
  EXPECT_EQ(StoredBlob("SOLICITACAO_ALT_CAD_DOC", "PDF"), kPdf);
}

TEST_F(AlteracaoCadastral, PictureUploadIsStoredAsAOnePagePdfWithTheHashOfThePicture) {
  const std::string jpeg = image::EncodeJpeg(image::Picture::Filled(1300, 1000, 40, 120, 200));
  const http::Response answer =
      Upload("documentos",
             Multipart({JsonPart(Documento(true)), {"file", "foto.jpg", "image/jpeg", jpeg}}));
  ASSERT_EQ(answer.status, 204) << answer.body;
  EXPECT_EQ(Rows("select HASHARQ from SOLICITACAO_ALT_CAD_DOC")[0], Md5(jpeg));

  const std::string pdf = StoredBlob("SOLICITACAO_ALT_CAD_DOC", "PDF");
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("qxb-upload-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(file, std::ios::binary) << pdf;
  auto run = [](const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
      ::pclose(pipe);
    }
    return output;
  };
  const std::string info = run("pdfinfo '" + file.string() + "'");
  const std::string images = run("pdfimages -list '" + file.string() + "'");
  std::filesystem::remove(file);
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("595.32 x 841.92 pts (A4)"), std::string::npos) << info;
  // One image: page 1, number 0, an image 700 by 530 (the canvas of a 1300 by 1000 picture),
  // RGB, 3 components, 8 bits, JPEG.
  std::istringstream lines(images);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
  }
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> row{std::istream_iterator<std::string>(words), {}};
    if (!row.empty()) rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 1u) << images;
  EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 9),
            (std::vector<std::string>{"1", "0", "image", "700", "530", "rgb", "3", "8", "jpeg"}));
}

TEST_F(AlteracaoCadastral, PhotoUploadStoresThePhotoAsUploaded) {
  const std::string photo = image::EncodeJpeg(image::Picture::Filled(30, 40, 200, 10, 10));
  const http::Response answer =
      Upload("fotos", Multipart({JsonPart(Request()), {"file", "eu.jpg", "image/jpeg", photo}}));
  ASSERT_EQ(answer.status, 204) << answer.body;
  EXPECT_EQ(StoredCounts(), (std::vector<int64_t>{1, 0, 0, 1}));
  EXPECT_EQ(Rows("select ID, SOLICITACAO_ID from SOLICITACAO_ALT_CAD_FOTO"),
            (Json::array({{{"id", 1}, {"solicitacao_id", 1}}})));
  EXPECT_EQ(StoredBlob("SOLICITACAO_ALT_CAD_FOTO", "FOTO"), photo);
}

// How the json part and the file field are found in a body, and what is stored for each.
TEST_F(AlteracaoCadastral, UploadsFindTheJsonPartAndTheFileFieldByTheirExactNames) {
  const char* kNoJson = "No foi definido o JSON com o dados do documento!";
  const char* kNoFile = "No foi definido o stream do documento!";
  const Json request = Documento(false);
  const struct {
    const char* name;
    std::vector<Part> parts;
    const char* error;        // nullptr: stored
    std::string stored_file;  // the document stored, when stored
  } cases[] = {
      {"no json part", {FilePart(kPdf)}, kNoJson, ""},
      {"no file field", {JsonPart(request), FilePart(kPdf, "arquivo")}, kNoFile, ""},
      {"a plain field named file", {JsonPart(request), {"file", "", "", "texto"}}, kNoFile, ""},
      {"json after the file", {FilePart(kPdf), JsonPart(request)}, nullptr, kPdf},
      {"JSON in upper case", {{"JSON", "", "", request.dump()}, FilePart(kPdf)}, kNoJson, ""},
      {"two files, the last wins",
       {JsonPart(request), FilePart("primeiro"), FilePart(kPdf)},
       nullptr,
       kPdf},
      {"a json part of blanks", {{"json", "", "", " \r\n\t "}, FilePart(kPdf)}, kNoJson, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    ExpectUploadAnswer(Upload("documentos", Multipart(c.parts)), c.name, c.error, c.stored_file);
  }
}

// Bodies as older clients send them: a last json part that no delimiter closes is still the
// JSON, and a body that holds no parts has none.
TEST_F(AlteracaoCadastral, UploadsOfLooseBodiesAnswerWhatTheyLack) {
  const char* kNoJson = "No foi definido o JSON com o dados do documento!";
  const char* kNoFile = "No foi definido o stream do documento!";
  const std::string multipart = "multipart/form-data; boundary=" + kBoundary;
  const std::string files = Multipart({FilePart(kPdf)});
  const std::string open_json = "--" + kBoundary +
                                "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" +
                                Documento(false).dump(2);
  const struct {
    const char* name;
    std::string content_type, body;
    const char* error;  // nullptr: stored
  } cases[] = {
      {"an open json part alone", multipart, open_json, kNoFile},
      {"a file, then an open json part", multipart,
       files.substr(0, files.size() - kBoundary.size() - 6) + open_json, nullptr},
      {"no boundary parameter", "multipart/form-data", Multipart({JsonPart(Documento(false))}),
       kNoJson},
      {"a boundary and no body", multipart, "", kNoJson},
  };
  for (const auto& c : cases) {
    SetUp();
    ExpectUploadAnswer(Upload("documentos", c.body, c.content_type), c.name, c.error, kPdf);
  }
}

TEST_F(AlteracaoCadastral, DocumentUploadWithoutADocumentItemStoresTheRequestAndNoFile) {
  const http::Response answer =
      Upload("documentos",
             Multipart({JsonPart(Request({{"alteracoes", {{{"coluna", "CEP"}, {"valor", "1"}}}}})),
                        FilePart(kPdf)}));
  ASSERT_EQ(answer.status, 204) << answer.body;
  EXPECT_EQ(StoredCounts(), (std::vector<int64_t>{1, 1, 0, 0}));
}

TEST_F(AlteracaoCadastral, DocumentRulesRefuseTheUploadsWithTheirMessage) {
  for (const char* what : {"documentos", "fotos"}) {
    for (const DocumentRule& rule : kDocumentRules) {
      const http::Response answer = Upload(
          what, Multipart({JsonPart(Request({{"documentos", rule.documentos}})), FilePart(kPdf)}));
      EXPECT_EQ(answer.status, 400) << what << ": " << answer.body;
      EXPECT_EQ(Json::parse(answer.body), (Json::array({{{"error", rule.message}}}))) << what;
      EXPECT_EQ(StoredCounts(), (std::vector<int64_t>{0, 0, 0, 0})) << what << rule.message;
    }
  }
}

// The request and its items are applied before the file is written; a failure of that write
// takes them back.
// A write that fails stores nothing: refused (400 and its message) when the picture or what the
// database holds of the document refuses it, answered as a failure of the server (500, as a
// read's) when the server does not answer within the bound or ends the attachment meanwhile.
TEST_F(AlteracaoCadastral, AFailedDocumentWriteLeavesNothingStored) {
  const struct {
    const char* name;
    Json request;
    std::string file;
    bool end_attachment;  // the server ends the attachment while the document is written
    int status;
    std::string message;  // the start of the answer's message (a part of it for a 500)
  } cases[] = {
      {"a picture that is not a JPEG", Documento(true), kPdf, false, 400,
       "Not a JPEG file: starts with 0x25 0x50"},
      {"the database refuses the document", Documento(false, "falha.pdf"), kPdf, false, 400,
       "exception"},
      {"the server does not answer within the bound", Documento(false, "girar.pdf"), kPdf, false,
       500, "No answer from the database server within " + std::to_string(kBoundMs) + " ms"},
      {"the server ends the attachment", Documento(false, "girar.pdf"), kPdf, true, 500,
       "connection shutdown"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    std::future<http::Response> sent = std::async(std::launch::async, [&] {
      return Upload("documentos", Multipart({JsonPart(c.request), FilePart(c.file)}));
    });
    if (c.end_attachment) {
      const int64_t attachment =
          running_statement_attachment(database_->definition(), "update SOLICITACAO_ALT_CAD_DOC");
      ASSERT_NE(attachment, 0) << c.name << ": the document's write was not seen";
      Exec({"delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = " + std::to_string(attachment)});
    }
    const http::Response answer = sent.get();
    // A 500 is named once on standard error with its route and cause; a refusal is not.
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string failed = "qxb: POST /api/qxb" + kRoute + "/documentos failed: ";
    if (c.status == 500) {
      EXPECT_EQ(said.find(failed), said.rfind(failed)) << c.name << ": " << said;
      EXPECT_NE(said.find(failed), std::string::npos) << c.name << ": " << said;
      EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
      EXPECT_NE(said.find("(answered 500)"), std::string::npos) << c.name << ": " << said;
    } else {
      EXPECT_EQ(said.find(failed), std::string::npos) << c.name << ": " << said;
    }
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    const Json json = Json::parse(answer.body);
    const Json& error = c.status == 400 ? json[0] : json;
    ASSERT_TRUE(c.status == 400 ? json.is_array() && json.size() == 1 : json.is_object())
        << c.name << ": " << answer.body;
    const std::string text = error["error"].get<std::string>();
    if (c.status == 400) {
      EXPECT_EQ(text.rfind(c.message, 0), 0u) << answer.body;
    } else {
      EXPECT_NE(text.find(c.message), std::string::npos) << answer.body;
    }
    EXPECT_EQ(StoredCounts(), (std::vector<int64_t>{0, 0, 0, 0})) << c.name;
  }
}

// One worker's uploads at once, more of them than the pool has attachments, with other
// workers' reads and writes beside them: a request waiting for the worker's turn holds no
// attachment and no place of the database's share, so the one whose turn it is gets what it
// needs, the others are served throughout, and each waiting upload is answered by the bound:
// stored (204), or 503 with Retry-After when its turn did not come within it.
class ConcurrentUploads : public ::testing::Test {
 protected:
  static constexpr long kBoundMs = 2000;
  static constexpr int kUploads = 32;
  static constexpr int kAttachments = 4;  // conexoesQxb: the pool's concurrency

  void SetUp() override {
    database_ = std::make_unique<TestDatabase>("qxb");
    host_ = std::make_unique<ModuleHost>(QXB_MODULE_PATH,
                                         Json{{"servidorQxb", ""},
                                              {"portaQxb", ""},
                                              {"bancoQxb", database_->path()},
                                              {"conexoesQxb", kAttachments},
                                              {"timeoutComandoBanco", kBoundMs}},
                                         kUploads + 16);
  }
  void TearDown() override {
    host_.reset();
    database_.reset();
  }

  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<ModuleHost> host_;
};

TEST_F(ConcurrentUploads, OneWorkersUploadsWaitWithoutTheDatabaseAndOthersAreServed) {
  const std::string file(2 * 1024 * 1024, 'd');
  // A 503 comes by the bound and a second after the request's first wait for the database; the
  // time from the send adds the body's way in and its decoding, which on a busy machine with 32
  // bodies at once is up to the bound again.
  const auto answered_by = std::chrono::milliseconds(2 * kBoundMs + 1000);
  const std::string body = Multipart({JsonPart(Documento(false)), FilePart(file)});
  struct Outcome {
    http::Response answer;
    std::chrono::steady_clock::duration took;
  };
  // A call the client gave up on (no answer within its own timeout) is an outcome too, status 0.
  auto timed = [](const std::function<http::Response()>& call) {
    const auto sent = std::chrono::steady_clock::now();
    http::Response answer;
    try {
      answer = call();
    } catch (const std::exception& error) {
      answer.body = error.what();
    }
    return Outcome{std::move(answer), std::chrono::steady_clock::now() - sent};
  };
  std::atomic<bool> uploading{true};
  // Another worker's requests, one after another while the uploads run: a write and a read.
  std::future<std::vector<Outcome>> others = std::async(std::launch::async, [&] {
    std::vector<Outcome> outcomes;
    while (uploading || outcomes.size() < 2) {
      outcomes.push_back(timed([&] {
        return host_->Call("POST", kRoute, Request({{"registro", "000102"}}).dump(),
                           "application/json");
      }));
      outcomes.push_back(timed([&] { return host_->Get(kRoute + "/menus"); }));
    }
    return outcomes;
  });
  ::testing::internal::CaptureStderr();
  std::vector<std::future<Outcome>> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.push_back(std::async(std::launch::async, [&] {
      return timed([&] {
        return host_->Call("POST", kRoute + "/documentos", body,
                           "multipart/form-data; boundary=" + kBoundary);
      });
    }));
  }
  int stored = 0, busy = 0, unavailable = 0;
  std::map<std::string, int> refused;
  for (auto& upload : uploads) {
    const Outcome outcome = upload.get();
    const http::Response& answer = outcome.answer;
    if (answer.status == 503) ++unavailable;
    if (answer.status == 204) {
      ++stored;
    } else if (answer.status == 503 && answer.Header("Retry-After") != "" &&
               outcome.took < answered_by) {
      ++busy;
      EXPECT_EQ(Json::parse(answer.body),
                (Json{{"error",
                       "Outra solicitação igual deste trabalhador ainda está sendo "
                       "gravada; tente novamente em instantes."}}));
    } else {
      ++refused[std::to_string(answer.status) + " after " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count()) +
                " ms: " + answer.body.substr(0, 160)];
    }
  }
  uploading = false;
  const std::vector<Outcome> beside = others.get();
  // Each 503 is named once on standard error with its route and cause.
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string line = "qxb: POST /api/qxb" + kRoute +
                           "/documentos failed: Outra solicitação igual deste trabalhador ainda "
                           "está sendo gravada; tente novamente em instantes. (answered 503)\n";
  int named = 0;
  for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++named;
  EXPECT_EQ(named, unavailable);
  ::testing::Test::RecordProperty("stored", stored);
  ::testing::Test::RecordProperty("busy", busy);
  EXPECT_GE(stored, 1);
  EXPECT_TRUE(refused.empty()) << ::testing::PrintToString(refused);
  for (const Outcome& other : beside) {
    EXPECT_TRUE(other.answer.status == 201 || other.answer.status == 200)
        << other.answer.status << ": " << other.answer.body.substr(0, 160);
  }
  // Each upload that was answered 204 is stored whole, and no other.
  db::Connection connection(database_->definition());
  db::Query count(&connection);
  count.Open(
      "select count(*) as TOTAL from SOLICITACAO_ALT_CAD_DOC D join SOLICITACAO_ALT_CAD S on S.ID "
      "= "
      "D.SOLICITACAO_ID where S.REGISTRO = '000101' and octet_length(D.PDF) = " +
      std::to_string(file.size()));
  EXPECT_EQ(count.FieldByName("TOTAL").AsInteger(), stored);
}

}  // namespace
}  // namespace qxb::testing
