// A small reader of the Vulkan registry (vk.xml) for tests: the start tags
// of elements of one name, with their attributes, without an XML library.
#ifndef REGISTRY_SCAN_H
#define REGISTRY_SCAN_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace registryscan {

inline std::string readFile(const char *path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of attribute name in a start tag, or "" when it has none.
inline std::string attribute(const std::string &tag, const std::string &name) {
    const std::string key = " " + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    const size_t to = tag.find('"', from);
    return to == std::string::npos ? "" : tag.substr(from, to - from);
}

// Every start tag <element ...> (or <element .../>) with its position after the tag.
struct Tag {
    std::string text;
    size_t end;
};
inline std::vector<Tag> startTags(const std::string &xml, const std::string &element) {
    std::vector<Tag> tags;
    const std::string open = "<" + element;
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const char next = at + open.size() < xml.size() ? xml[at + open.size()] : '\0';
        if (next != ' ' && next != '>' && next != '\n' && next != '\t')
            continue; // a longer element name
        const size_t end = xml.find('>', at);
        if (end == std::string::npos)
            break;
        tags.push_back({xml.substr(at, end + 1 - at), end + 1});
    }
    return tags;
}

// The text of the first <inner>...</inner> between from and limit.
inline std::string innerText(const std::string &xml, size_t from, size_t limit,
                             const std::string &inner) {
    const size_t open = xml.find("<" + inner + ">", from);
    if (open == std::string::npos || open >= limit)
        return "";
    const size_t start = open + inner.size() + 2;
    const size_t close = xml.find("</" + inner + ">", start);
    return close == std::string::npos ? "" : xml.substr(start, close - start);
}

} // namespace registryscan

#endif
