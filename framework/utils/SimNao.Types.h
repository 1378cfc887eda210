// The yes/no flag that database columns, SQL parameters and query values hold as "S" or "N".
// Pure functions; thread-safe.
#ifndef QXB_FRAMEWORK_UTILS_SIMNAO_TYPES_H
#define QXB_FRAMEWORK_UTILS_SIMNAO_TYPES_H

#include <string>

namespace qxb {

enum class TSimNao { Nao = 0, Sim = 1 };

struct TSimNaoHelper {
  // "S" for Sim, "N" for Nao. Callers compare texts with it exactly: "s" is not "S".
  static std::string ToChar(TSimNao value) { return value == TSimNao::Sim ? "S" : "N"; }
};

inline TSimNao BoolToSimNao(bool value) { return value ? TSimNao::Sim : TSimNao::Nao; }

}  // namespace qxb

#endif
