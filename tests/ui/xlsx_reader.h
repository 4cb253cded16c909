// Reads the cells of the first worksheet of an .xlsx back, for checking what an export
// wrote. The archive is opened with the unzip tool; the XML is scanned by hand, which is
// enough for the regular shape a writer produces.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ob::ui::testing {

struct XlsxCell {
  bool number = false;
  bool formula = false;
  std::string text;  // the string, or the number as written
};

inline std::string Unzip(const std::string& archive, const std::string& member) {
  std::string command = "unzip -p '" + archive + "' '" + member + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

inline std::string XmlText(std::string s) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"},   {"&gt;", ">"},     {"&quot;", "\""}, {"&apos;", "'"},
      {"&#13;", "\r"}, {"_x000D_", "\r"}, {"&amp;", "&"}};
  for (const auto& [from, to] : kEntities) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += strlen(to))
      s.replace(p, strlen(from), to);
  }
  return s;
}

// The text between <tag ...> and </tag> at or after pos within [pos, end); "" when absent.
inline std::string Inner(const std::string& xml, const std::string& tag, size_t pos, size_t end,
                         bool* found = nullptr) {
  if (found) *found = false;
  for (size_t open = xml.find("<" + tag, pos); open != std::string::npos && open < end;
       open = xml.find("<" + tag, open + 1)) {
    char after = xml[open + tag.size() + 1];
    if (after != '>' && after != ' ') continue;  // <t> but not <tr>
    size_t start = xml.find('>', open) + 1;
    size_t close = xml.find("</" + tag + ">", start);
    if (close == std::string::npos || close > end) return {};
    if (found) *found = true;
    return xml.substr(start, close - start);
  }
  return {};
}

inline std::string Attribute(const std::string& element, const std::string& name) {
  size_t p = element.find(" " + name + "=\"");
  if (p == std::string::npos) return {};
  p += name.size() + 3;
  return element.substr(p, element.find('"', p) - p);
}

// Cell reference ("A1") to cell.
inline std::map<std::string, XlsxCell> ReadSheet(const std::string& archive) {
  std::vector<std::string> shared;
  std::string strings = Unzip(archive, "xl/sharedStrings.xml");
  for (size_t p = strings.find("<si>"); p != std::string::npos; p = strings.find("<si>", p + 1)) {
    size_t end = strings.find("</si>", p);
    shared.push_back(XmlText(Inner(strings, "t", p, end)));
  }
  std::map<std::string, XlsxCell> cells;
  std::string sheet = Unzip(archive, "xl/worksheets/sheet1.xml");
  for (size_t p = sheet.find("<c "); p != std::string::npos; p = sheet.find("<c ", p + 1)) {
    size_t head_end = sheet.find('>', p);
    std::string head = sheet.substr(p, head_end - p);
    bool empty = sheet[head_end - 1] == '/';
    size_t end = empty ? head_end : sheet.find("</c>", head_end);
    std::string type = Attribute(head, "t");
    XlsxCell cell;
    bool has_formula = false;
    Inner(sheet, "f", head_end, end, &has_formula);
    cell.formula = has_formula;
    if (type == "s") {
      std::string v = Inner(sheet, "v", head_end, end);
      size_t i = v.empty() ? shared.size() : std::stoul(v);
      if (i < shared.size()) cell.text = shared[i];
    } else if (type == "inlineStr") {
      cell.text = XmlText(Inner(sheet, "t", head_end, end));
    } else {
      cell.number = type.empty() || type == "n";
      cell.text = XmlText(Inner(sheet, "v", head_end, end));
    }
    cells[Attribute(head, "r")] = cell;
  }
  return cells;
}

}  // namespace ob::ui::testing
