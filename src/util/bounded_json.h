#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace loftbay {

// JSON that comes from outside the program (the portal's answers, branding manifests, files a user or another
// program may have edited) is parsed with limits checked while the parser reads, so that no later walk, copy
// or dump of the document ever sees more than they allow.
struct JsonLimits {
    // Objects and arrays inside each other; deeper documents are refused.
    int maxDepth = 64;
    // Keys of any one object; more are refused. Matters for ordered_json, whose key lookup is linear.
    std::size_t maxKeysPerObject = 1000000;
};

// The limits for ordered documents: objects with many keys cost quadratic time there.
inline constexpr JsonLimits kOrderedJsonLimits{64, 4096};

namespace detail {

// Builds the document like nlohmann's DOM parser and stops the parse as soon as a limit is passed.
template <typename BasicJson> class BoundedJsonSax {
public:
    using number_integer_t = typename BasicJson::number_integer_t;
    using number_unsigned_t = typename BasicJson::number_unsigned_t;
    using number_float_t = typename BasicJson::number_float_t;
    using string_t = typename BasicJson::string_t;
    using binary_t = typename BasicJson::binary_t;

    BoundedJsonSax(BasicJson& result, JsonLimits limits) : m_dom(result, false), m_limits(limits) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return m_dom.number_float(value, text); }
    bool string(string_t& value) { return m_dom.string(value); }
    bool binary(binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t size) {
        if (int(m_keys.size()) >= m_limits.maxDepth)
            return false;
        m_keys.push_back(0);
        return m_dom.start_object(size);
    }
    bool key(string_t& value) {
        if (++m_keys.back() > m_limits.maxKeysPerObject)
            return false;
        return m_dom.key(value);
    }
    bool end_object() {
        m_keys.pop_back();
        return m_dom.end_object();
    }
    bool start_array(std::size_t size) {
        if (int(m_keys.size()) >= m_limits.maxDepth)
            return false;
        m_keys.push_back(0);
        return m_dom.start_array(size);
    }
    bool end_array() {
        m_keys.pop_back();
        return m_dom.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    nlohmann::detail::json_sax_dom_parser<BasicJson> m_dom;
    JsonLimits m_limits;
    std::vector<std::size_t> m_keys; // keys so far of each open object (0 for arrays), innermost last
};

} // namespace detail

// The document, or none when the text is not JSON or passes a limit.
template <typename BasicJson = nlohmann::json>
std::optional<BasicJson> parseBoundedJson(std::string_view text, JsonLimits limits = {}) {
    BasicJson result;
    detail::BoundedJsonSax<BasicJson> sax(result, limits);
    if (!BasicJson::sax_parse(text, &sax))
        return std::nullopt;
    return result;
}

} // namespace loftbay
