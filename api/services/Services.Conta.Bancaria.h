// TServiceContaBancaria: one bank account of a worker by its composed key.
#ifndef QXB_API_SERVICES_SERVICES_CONTA_BANCARIA_H
#define QXB_API_SERVICES_SERVICES_CONTA_BANCARIA_H

#include <string>

#include "framework/data/services/Services.Base.h"

namespace qxb {

// The composed key of an account: company, registration, bank, agency item, account item,
// agreement item and item, written one after the other (the small integers in plain decimals).
// One request thread, like every service.
class TServiceContaBancaria : public TServiceBase {
 public:
  // The SQL expression of the composed key over CONTASTRABALHADOR C.
  static const char* const kChaveConta;

  TServiceContaBancaria();

  // qryCadastro opened on the account whose composed key equals `ACodigo`; no current row when
  // there is none. Owned by the service; database errors raise.
  db::Query& GetById(const std::string& ACodigo);

 protected:
  db::Query& qryCadastro;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_CONTA_BANCARIA_H
