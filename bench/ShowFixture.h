#pragma once
// A large show for the benchmarks: `projects` published projects ("Project N", unique ID "pN",
// stopped) of `items` published text fields each ("Field I", unique ID "iI", text "text I").
// The records store the names with "_" for the blanks: attribute "CG3Text Project_N Field_I".
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

inline boost::json::value showFixture(int projects, int items) {
  boost::json::array list;
  for (int p = 0; p < projects; ++p) {
    boost::json::object project;
    project["uniqueID"] = "p" + std::to_string(p);
    project["displayName"] = "Project " + std::to_string(p);
    project["status"] = "Stopped";
    project["published"] = true;
    boost::json::array itemList;
    for (int i = 0; i < items; ++i) {
      boost::json::object item;
      item["uniqueID"] = "i" + std::to_string(i);
      item["displayName"] = "Field " + std::to_string(i);
      item["type"] = "textField";
      item["published"] = true;
      item["defaultValue"] = "";
      item["text"] = "text " + std::to_string(i);
      itemList.push_back(std::move(item));
    }
    project["items"] = std::move(itemList);
    list.push_back(std::move(project));
  }
  boost::json::object fixture;
  fixture["projects"] = std::move(list);
  return fixture;
}
