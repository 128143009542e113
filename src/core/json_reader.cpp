#include "core/json.h"

#include <string>

namespace tamrik {
namespace {

// The parser's own words, which the readers of answers from outside quote.
constexpr Message kJsonUnreadable{ErrorKind::IO, "error.json.unreadable", "{detail}"};
constexpr Message kJsonTooLarge{ErrorKind::IO, "error.json.too_large", "JSON text too large"};

// nlohmann's own tree builder, refusing to open a container beyond the depth limit. The parser
// itself is iterative, so stopping here keeps a deep text from ever becoming a deep value.
class DepthLimitedBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DepthLimitedBuilder(Json& result) : tree_(result, false) {}

    bool null() override { return tree_.null(); }
    bool boolean(bool value) override { return tree_.boolean(value); }
    bool number_integer(number_integer_t value) override { return tree_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return tree_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) override { return tree_.number_float(value, text); }
    bool string(string_t& value) override { return tree_.string(value); }
    bool binary(binary_t& value) override { return tree_.binary(value); }
    bool start_object(std::size_t size) override { return deeper() && tree_.start_object(size); }
    bool key(string_t& value) override { return tree_.key(value); }
    bool end_object() override { return shallower() && tree_.end_object(); }
    bool start_array(std::size_t size) override { return deeper() && tree_.start_array(size); }
    bool end_array() override { return shallower() && tree_.end_array(); }
    bool parse_error(std::size_t position, const std::string& last, const nlohmann::detail::exception& error) override {
        failure_ = error.what();
        return tree_.parse_error(position, last, error);
    }

    // Why the parse stopped: the parser's own text, or the depth limit.
    const std::string& failure() const { return failure_; }

private:
    bool deeper() {
        if (++depth_ <= kJsonDepthLimit) return true;
        failure_ = "JSON nested more than " + std::to_string(kJsonDepthLimit) + " levels deep";
        return false;
    }
    bool shallower() {
        --depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> tree_;
    std::size_t depth_ = 0;
    std::string failure_;
};

Expected<Json> parse(std::string_view bytes, bool wholeText) {
    Json value;
    DepthLimitedBuilder builder(value);
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::json::input_format_t::json, wholeText))
        return fail(kJsonUnreadable, {{"detail", builder.failure()}});
    return value;
}

}  // namespace

Expected<Json> readJson(std::string_view bytes, std::size_t limit) {
    if (bytes.size() > limit) return fail(kJsonTooLarge);
    return parse(bytes, true);
}

Expected<Json> readFirstJsonValue(std::string_view bytes, std::size_t limit) {
    return parse(bytes.substr(0, limit), false);
}

}  // namespace tamrik
