// Reading the portal's bootstrap document into a Bootstrap.
#include "infrastructure/api/session_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace loftbay {

namespace {

// The values of `list` within [low, high]; `fallback` when none is.
QList<int> withinOr(const QList<int>& list, int low, int high, const QList<int>& fallback) {
    // Order and duplicates of the kept values survive, and the fallback itself is not filtered.
    // With bounds 1 to 10, {0, 4, 99} gives {4}, while {0, 99} or an empty list gives the whole
    // fallback.
    QList<int> kept;
    for (int value : list)
        if (value >= low && value <= high)
            kept.append(value);
    return kept.isEmpty() ? fallback : kept;
}

// Because this never returns, toInt may end on a call to it without a return value after it.
[[noreturn]] void malformed(const QString& what) {
    throw FormatError(QStringLiteral("Malformed bootstrap: %1").arg(what));
}

// A member that is missing or null counts as absent.
const Json* member(const Json& object, const char* key) {
    // The pointer leads into `object` itself, so it holds only while that document is alive and
    // unchanged.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString quoted(const char* key) {
    return QStringLiteral("\"%1\"").arg(QLatin1String(key));
}

// Only absence takes the fallback: an empty text is a value and is kept, and a value of another
// type throws.
QString stringOr(const Json& object, const char* key, const QString& fallback) {
    const Json* v = member(object, key);
    if (!v)
        return fallback;
    if (!v->is_string())
        malformed(quoted(key) + QStringLiteral(" is not a text"));
    return QString::fromStdString(v->get<std::string>());
}

// The empty fallback passed on is never used, since the member was just found. The call is there
// for the type check, so a number here still throws.
std::optional<QString> optionalString(const Json& object, const char* key) {
    if (!member(object, key))
        return std::nullopt;
    return stringOr(object, key, QString());
}

bool boolOr(const Json& object, const char* key, bool fallback) {
    const Json* v = member(object, key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        malformed(quoted(key) + QStringLiteral(" is not a boolean"));
    return v->get<bool>();
}

// Integers or reals; a real is cut towards zero (and held inside the int range).
int toInt(const Json& v, const char* key) {
    if (v.is_number_integer()) {
        // An unsigned value is capped before the cast, because one above INT64_MAX would turn
        // negative as a qint64. The clamp below then brings 2^64-1 to the largest int, not to -1.
        const auto n =
            v.is_number_unsigned() ? qint64(std::min<quint64>(v.get<quint64>(), INT64_MAX)) : v.get<qint64>();
        return int(std::clamp<qint64>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    if (v.is_number_float()) {
        // The range is applied while the value is still a double, since casting a real that does
        // not fit an int is undefined. NaN would pass through the clamp unchanged, so it is caught
        // first. For example, -2.7 gives -2 and 1e300 gives the largest int.
        const double d = std::trunc(v.get<double>());
        if (std::isnan(d))
            return 0;
        return int(std::clamp<double>(d, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    malformed(quoted(key) + QStringLiteral(" is not a number"));
}

int intOr(const Json& object, const char* key, int fallback) {
    const Json* v = member(object, key);
    return v ? toInt(*v, key) : fallback;
}

// A list that is not an array at all takes its default; inside an array every element must be a number.
QList<int> intListOr(const Json& object, const char* key, const QList<int>& fallback) {
    const Json* v = member(object, key);
    if (!v || !v->is_array())
        return fallback;
    // An empty array comes back as an empty list, not as the fallback; withinOr, which receives
    // the result, then puts the defaults in.
    QList<int> out;
    for (const Json& element : *v)
        out.append(toInt(element, key));
    return out;
}

// Returns a reference, either into `object` or to `empty`, so both must outlive its use. With the
// empty object in place of a missing section, each member read from it simply takes its own
// default.
const Json& sectionOr(const Json& object, const char* key, const Json& empty) {
    const Json* v = member(object, key);
    if (!v)
        return empty;
    if (!v->is_object())
        malformed(quoted(key) + QStringLiteral(" is not an object"));
    return *v;
}

const Json* arrayOrNone(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v && !v->is_array())
        malformed(quoted(key) + QStringLiteral(" is not a list"));
    return v;
}

// Brings ids of different JSON types to one text form, so 42, 42.0 and "42" all give "42".
QString idText(const Json* id) {
    if (!id)
        return QStringLiteral("default");
    if (id->is_string())
        return QString::fromStdString(id->get<std::string>());
    if (id->is_number_integer())
        return QString::fromStdString(id->dump());
    if (id->is_number_float()) {
        const double d = id->get<double>();
        // Whole reals below 1e15 are exact in a double and fit a qint64, so they print without a
        // fraction or exponent. Other reals get 17 significant digits, enough to tell any two
        // doubles apart.
        if (std::trunc(d) == d && std::abs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    return QString::fromStdString(id->dump());
}

// A value that is not an object gives none instead of an error, but inside an object a name or
// admin flag of the wrong type still throws.
std::optional<TenantInfo> tenantFrom(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    TenantInfo tenant;
    tenant.id = idText(member(value, "id"));
    tenant.name = stringOr(value, "name", QString());
    tenant.admin = boolOr(value, "admin", false);
    return tenant;
}

} // namespace

// Fills a local Bootstrap and returns it only at the end, so a throw from any check leaves the
// caller with no half-read result.
Bootstrap SessionManager::_parseBootstrap(const Json& object) {
    if (!object.is_object())
        malformed(QStringLiteral("the answer is not an object"));
    // Static because sectionOr hands it out by reference for a missing "user" or "server".
    static const Json empty = Json::object();
    const Json& user = sectionOr(object, "user", empty);
    const Json& server = sectionOr(object, "server", empty);

    Bootstrap b;
    if (const Json* roots = arrayOrNone(object, "roots")) {
        for (const Json& r : *roots) {
            if (!r.is_object())
                malformed(QStringLiteral("a root is not an object"));
            // Checked by hand because, unlike the members read through stringOr, a root's path has
            // no default. One bad root rejects the whole document, while a missing "roots" list
            // just leaves none.
            const Json* path = member(r, "relative_path");
            if (!path || !path->is_string())
                malformed(QStringLiteral("a root has no \"relative_path\""));
            UploadRoot root;
            root.relativePath = QString::fromStdString(path->get<std::string>());
            root.displayName = stringOr(r, "display_name", root.relativePath);
            root.companyId = optionalString(r, "company_id");
            b.roots.append(root);
        }
    }

    const Json* csrf = member(object, "csrf");
    if (!csrf || !csrf->is_string())
        malformed(QStringLiteral("the CSRF token is missing"));
    b.csrf = QString::fromStdString(csrf->get<std::string>());
    b.email = stringOr(user, "email", QString());
    b.fullName = stringOr(user, "full_name", QString());
    b.canDeleteFiles = boolOr(user, "can_delete_files", true);
    b.darkMode = boolOr(user, "dark_mode", false);

    b.selectedPath = stringOr(object, "selected_path", QString());
    b.archiveEnabled = boolOr(object, "archive_enabled", false);

    // Choices outside what the client can do (more workers than connections, chunks beyond 1 GiB, nothing
    // or less) are left out; the defaults are brought within the same bounds.
    b.chunkSizesMib = withinOr(intListOr(server, "chunk_sizes_mib", {64, 128, 256}), 1, kMaxChunkMiB, {64, 128, 256});
    // Clamped on its own and not matched against the list: with sizes {64, 256} and no default
    // sent, this is still 128.
    b.defaultChunkMib = std::clamp(intOr(server, "default_chunk_mib", 128), 1, kMaxChunkMiB);
    b.concurrency = withinOr(intListOr(server, "concurrency", {2, 4, 6, 8}), 1, kMaxWorkers, {2, 4, 6, 8});
    b.defaultConcurrency = std::clamp(intOr(server, "default_concurrency", 4), 1, kMaxWorkers);

    b.token = optionalString(object, "token");

    if (const Json* tenant = member(object, "tenant"))
        b.tenant = tenantFrom(*tenant);
    // Looser than the roots above: "tenants" must be a list if present, but elements that are not
    // objects are skipped and the rest are kept.
    if (const Json* tenants = arrayOrNone(object, "tenants")) {
        for (const Json& t : *tenants) {
            if (auto tenant = tenantFrom(t))
                b.tenants.append(*tenant);
        }
    }
    // Called for its type check alone: a text here makes toInt throw, while a missing member
    // passes.
    intOr(server, "api_version", 0); // accepted as a number, not used
    return b;
}

} // namespace loftbay
