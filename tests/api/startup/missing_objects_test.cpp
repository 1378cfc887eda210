#include "api/startup/missing_objects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/db/error.h"

namespace qxb {
namespace {

constexpr char kCommand[] = "/opt/qxb/db/update-db.sh";

// The driver's text of a statement that names `line` after `marker`, as the engine writes it.
std::string driver_text(const std::string& marker, const std::string& line) {
  return "Dynamic SQL Error\n-SQL error code = -204\n-" + marker + "\n-" + line +
         "\n-At line 1, column 23";
}

TEST(MissingObjectSentence, NamesTheObjectsOfThePortalsOwnOnly) {
  struct Case {
    std::string text;
    std::string sentence;  // "" when nothing is named
  } cases[] = {
      {driver_text("Table unknown", "QXBWEBSOLICITACAOTRAVA"),
       "the payroll database lacks the table QXBWEBSOLICITACAOTRAVA of the portal's own: add it "
       "with /opt/qxb/db/update-db.sh qxb DATABASE --server HOST/PORT, DATABASE, HOST and PORT "
       "being bancoQxb, servidorQxb and portaQxb of files/setup.json"},
      {driver_text("Table unknown", "GR_PROCESSOS_SERVIDOR"),
       "the server-process records' database lacks the table GR_PROCESSOS_SERVIDOR of the "
       "portal's own: add it with /opt/qxb/db/update-db.sh pzx DATABASE"},
      {driver_text("Table unknown", "DOC_DICIONARIO_TABELA"),
       "the workflow database lacks the table DOC_DICIONARIO_TABELA of the portal's own: add it "
       "with /opt/qxb/db/update-db.sh fluxo DATABASE --server HOST/PORT, DATABASE, HOST and PORT "
       "being bancoFluxo, servidorFluxo and portaFluxo"},
      {driver_text("Column unknown", "E.QXBWEB_EMAIL_SMTP"),
       "the payroll database lacks the column EMPRESA.QXBWEB_EMAIL_SMTP of the portal's own"},
      {driver_text("Column unknown", "DIASGOZORESTANTE"),
       "the payroll database lacks the column FERIAS.DIASGOZORESTANTE of the portal's own"},
      {"invalid request BLR at offset 47\n-generator GEN_GR_PROCESSOS_SERVIDOR is not defined",
       "the server-process records' database lacks the sequence GEN_GR_PROCESSOS_SERVIDOR of the "
       "portal's own: add it with /opt/qxb/db/update-db.sh pzx"},
      {"no permission for INSERT access to TABLE QXBWEBSOLICITACAOTRAVA",
       "the payroll database lacks the module user's rights on the table QXBWEBSOLICITACAOTRAVA "
       "of the portal's own"},
      // The payroll system's own objects are not the update's to add.
      {driver_text("Table unknown", "TRABALHADOR"), ""},
      {driver_text("Table unknown", "MOVIMENTO"), ""},
      {driver_text("Column unknown", "REGISTRO"), ""},
      {"no permission for SELECT access to TABLE EMPRESA", ""},
      {"lock conflict on no wait transaction", ""},
      {"Table unknown", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> sentence = missing_object_sentence(c.text, kCommand);
    if (c.sentence.empty()) {
      EXPECT_FALSE(sentence) << *sentence;
    } else {
      ASSERT_TRUE(sentence);
      EXPECT_EQ(sentence->rfind(c.sentence, 0), 0u) << *sentence;
    }
  }
}

// Everything the reporter wrote.
std::string written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(MissingObjectReporter, WritesOneLinePerMissingObjectOnce) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  MissingObjectReporter reporter(kCommand, out);
  web::Request request;
  request.method = "POST";
  request.path = "/api/qxb/solicitacoes/ferias";
  const db::DbError trava(driver_text("Table unknown", "QXBWEBSOLICITACAOTRAVA"));
  reporter.Report(request, trava);
  reporter.Report(request, trava);
  // Not a database's error, though its text says so; then a payroll table; then another object.
  reporter.Report(request, std::runtime_error(trava.what()));
  reporter.Report(request, db::DbError(driver_text("Table unknown", "TRABALHADOR")));
  request.path = "/api/qxb/solicitacoes/curso-extracurricular";
  reporter.Report(request,
                  db::DbError(driver_text("Table unknown", "QXBWEBSOLICITACAOCURSOEXTRA")));

  EXPECT_EQ(written(out),
            "qxb: POST /api/qxb/solicitacoes/ferias failed: the payroll database lacks the table "
            "QXBWEBSOLICITACAOTRAVA of the portal's own: add it with /opt/qxb/db/update-db.sh qxb "
            "DATABASE --server HOST/PORT, DATABASE, HOST and PORT being bancoQxb, servidorQxb and "
            "portaQxb of files/setup.json (as the database's owner or SYSDBA; README.md, \"Bring "
            "up to date\"): Dynamic SQL Error\\n-SQL error code = -204\\n-Table unknown\\n-"
            "QXBWEBSOLICITACAOTRAVA\\n-At line 1, column 23\n"
            "qxb: POST /api/qxb/solicitacoes/curso-extracurricular failed: the payroll database "
            "lacks the table QXBWEBSOLICITACAOCURSOEXTRA of the portal's own: add it with "
            "/opt/qxb/db/update-db.sh qxb DATABASE --server HOST/PORT, DATABASE, HOST and PORT "
            "being bancoQxb, servidorQxb and portaQxb of files/setup.json (as the database's owner "
            "or SYSDBA; README.md, \"Bring up to date\"): Dynamic SQL Error\\n-SQL error code = "
            "-204\\n-Table unknown\\n-QXBWEBSOLICITACAOCURSOEXTRA\\n-At line 1, column 23\n");
  std::fclose(out);
}

}  // namespace
}  // namespace qxb
