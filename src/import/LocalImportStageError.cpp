#include "import/LocalImportStageError.h"

namespace folivo {

namespace {
const QString prefix = QStringLiteral("folivo.import.stage/");
}

Error LocalImportStageError::toError() const
{
    return Error(prefix + stage + QLatin1Char('/') + underlying.domain, underlying.code,
                 underlying.localizedDescription);
}

std::optional<LocalImportStageError> LocalImportStageError::from(const Error &error)
{
    if (!error.domain.startsWith(prefix))
        return std::nullopt;
    const QString rest = error.domain.mid(prefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    return LocalImportStageError {
        Error(rest.mid(slash + 1), error.code, error.localizedDescription), rest.left(slash)
    };
}

Error underlyingImportError(const Error &error)
{
    if (const auto stage = LocalImportStageError::from(error))
        return stage->underlying;
    return error;
}

} // namespace folivo
