/*
 * Builds and sends a company's notification mail, and computes approval hashes. Enviar reads the
 * company's mail settings through GetDadosEmpresa and unscrambles the stored SMTP password through
 * UnscramblePassword. That needs the byte key from the module settings and a UTF-8 round trip over
 * code points. Enviar then fills a TQuarvaleEmail with those settings and with the subject, body,
 * recipient, origin and reference set on the object beforehand. A refused send is logged through
 * RegistrarErro on the same connection.
 */
#include "api/providers/Providers.Notification.h"

#include <cstdio>
#include <stdexcept>

#include "api/providers/Providers.Log.h"
#include "framework/data/DataSet.Factory.h"
#include "framework/remote/Quarvale.Email.h"
#include "framework/utils/digest.h"
#include "framework/utils/settings_file.h"
#include "framework/utils/text_utils.h"
#include "platform/rtl/text.h"

namespace qxb {
namespace {

// A missing or null key means 0. Anything present must be an integer from 0 to 255, or the whole
// mail fails here, before anything is sent, with a message naming the key.
int scrambling_key() {
  const auto setup = module_settings_or_empty();
  const auto member = setup->find(kChaveSenhaEmail);
  if (member == setup->end() || member->is_null()) return 0;
  if (member->is_number_integer() && member->get<int64_t>() >= 0 && member->get<int64_t>() <= 255) {
    return static_cast<int>(member->get<int64_t>());
  }
  throw std::runtime_error(std::string("setup.json: \"") + kChaveSenhaEmail +
                           "\" must be a whole number from 0 to 255");
}

// The payroll system scrambles characters, not bytes: the column's text is decoded to code
// points (the driver hands it over as UTF-8), each point is combined with the key, and the
// result is encoded again. Malformed bytes are taken as one point each.
std::u32string code_points(const std::string& text) {
  std::u32string points;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 110xxxxx means two bytes, 1110xxxx three, 11110xxx
    // four; ASCII, stray continuation bytes and bytes from 0xF8 up count as one.
    const size_t length = lead < 0x80         ? 1
                          : (lead >> 5) == 6  ? 2
                          : (lead >> 4) == 14 ? 3
                          : (lead >> 3) == 30 ? 4
                                              : 1;
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9, 0xC3 & 0x1F = 3, and (3 << 6) | 0x29 = 0xE9.
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    // A truncated sequence, or one with a byte outside 10xxxxxx, falls back to the lead byte as
    // its own point, and decoding resumes at the next byte, so no input is dropped.
    points += valid ? point : char32_t(lead);
    i += valid ? length : 1;
  }
  return points;
}

std::string utf8_of(const std::u32string& points) {
  std::string out;
  for (char32_t p : points) text::append_utf8(p, out);
  return out;
}

}  // namespace

TNotification::TNotification(db::Connection& AConnection, std::string AEmpresa)
    : FConnection(AConnection), FEmpresa(std::move(AEmpresa)) {}

std::string TNotification::GerarHash(const std::string& AId, const std::string& ARegistro,
                                     const db::Date& AData) {
  char date[16];
  // Day and month are zero-padded to two digits and the year to four, so for a year of up to four
  // digits the text is ten characters.
  std::snprintf(date, sizeof date, "%02d/%02d/%04d", AData.day, AData.month, AData.year);
  return md5_hex(AId + ARegistro + date);
}

std::string TNotification::UnscramblePassword(const std::string& AValue) {
  // An empty column is returned as it is without reading the settings, so a company without a
  // password never needs the key.
  if (AValue.empty()) return "";
  const char32_t key = static_cast<char32_t>(scrambling_key());
  const std::u32string stored = code_points(AValue);
  std::u32string clear;
  // Walking the points backwards undoes the reversal while each XOR undoes the combination: with
  // key 5, the stored "ba" becomes "dg".
  for (auto it = stored.rbegin(); it != stored.rend(); ++it) clear += *it ^ key;
  return utf8_of(clear);
}

std::unique_ptr<db::Query> TNotification::GetDadosEmpresa() {
  // The company code is bound as a parameter; the open query is handed to the caller, which owns
  // it.
  std::unique_ptr<db::Query> query(TDataSetFactory::GetInstance(&FConnection)->NewQuery(false));
  query->SQL().SetText(
      "select E.NOME, E.QXBWEB_EMAIL, E.QXBWEB_EMAIL_USASSL, E.QXBWEB_EMAIL_SMTP, "
      "E.QXBWEB_EMAIL_SMTP_PORTA, E.QXBWEB_EMAIL_AUTENTICAVEL, E.QXBWEB_EMAIL_USUARIO, "
      "E.QXBWEB_EMAIL_SENHA from EMPRESA E where E.CODIGO = :EMPRESA");
  query->ParamByName("EMPRESA").SetValue(FEmpresa);
  query->Open();
  return query;
}

void TNotification::Enviar() {
  const std::unique_ptr<db::Query> empresa = GetDadosEmpresa();
  // Without a company row every text setting is empty, the port is 0, and SSL and authentication
  // are off; the mail is still handed over.
  const bool found = !empresa->IsEmpty();
  auto column = [&](const char* name) {
    return found ? empresa->FieldByName(name).AsString() : std::string();
  };
  TQuarvaleEmail email;
  email.SetSSL(text::trim(column("QXBWEB_EMAIL_USASSL")) == "S");
  email.SetHost(column("QXBWEB_EMAIL_SMTP"));
  email.SetPort(found ? empresa->FieldByName("QXBWEB_EMAIL_SMTP_PORTA").AsInteger() : 0);
  email.SetAuthenticate(text::trim(column("QXBWEB_EMAIL_AUTENTICAVEL")) == "S");
  email.SetUsername(column("QXBWEB_EMAIL_USUARIO"));
  email.SetPassword(UnscramblePassword(column("QXBWEB_EMAIL_SENHA")));
  email.SetFrom(column("QXBWEB_EMAIL"));
  email.SetFromName(column("NOME"));
  email.AddEmailTo(FDestinatario);
  email.SetSubject(FAssunto);
  email.SetBody(FMensagem);
  email.SetOrigem(FOrigem);
  email.SetReferencia(FReferencia);
  // A false result goes to the log, with Origem appended after a CRLF.
  if (!email.Send("", "")) {
    RegistrarErro("Não foi possível enviar o email de notificação!\r\nOrigem do email: " + FOrigem);
  }
}

void TNotification::RegistrarErro(const std::string& AMensagem) {
  // A fresh TLog on the same connection writes the row, joining any transaction already open
  // there.
  TLog(FConnection).SaveLog(TLogAction::Erro, AMensagem);
}

}  // namespace qxb
