#pragma once
// Reads back the VTK XML files that lbflow writes (ASCII image data and collections),
// with Qt's XML reader, so that tests check what another program would parse.

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Hydrova::Flow::Testing {

struct VtkArray {
  QString type;
  int components = 1;
  std::vector<double> values;
};

struct VtkFile {
  bool wellFormed = false;
  QString fileType;  // VTKFile type
  QString wholeExtent, origin, spacing;
  std::map<std::string, VtkArray> arrays;
  std::vector<std::pair<long long, QString>> dataSets;  // a collection's (timestep, file)
};

inline VtkFile parseVtk(const QByteArray& text) {
  VtkFile f;
  QXmlStreamReader xml(text);
  std::string current;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto a = xml.attributes();
      if (xml.name() == u"VTKFile")
        f.fileType = a.value("type").toString();
      else if (xml.name() == u"ImageData") {
        f.wholeExtent = a.value("WholeExtent").toString();
        f.origin = a.value("Origin").toString();
        f.spacing = a.value("Spacing").toString();
      } else if (xml.name() == u"DataSet") {
        f.dataSets.emplace_back(a.value("timestep").toLongLong(), a.value("file").toString());
      } else if (xml.name() == u"DataArray") {
        current = a.value("Name").toString().toStdString();
        VtkArray& arr = f.arrays[current];
        arr.type = a.value("type").toString();
        if (a.hasAttribute("NumberOfComponents")) arr.components = a.value("NumberOfComponents").toInt();
        const QString body = xml.readElementText();
        static const QRegularExpression space("\\s+");
        for (const QString& word : body.split(space, Qt::SkipEmptyParts)) arr.values.push_back(word.toDouble());
      }
    }
  }
  f.wellFormed = !xml.hasError();
  return f;
}

inline VtkFile readVtk(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return parseVtk(file.readAll());
}

}  // namespace Hydrova::Flow::Testing
