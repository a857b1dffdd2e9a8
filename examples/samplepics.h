// The sample's pictures: a GIF (LOGO.GIF, 64 x 48, eight colours) and a JPEG
// (FOTO.JPG, 96 x 64, colour) made here, so that the sample's picture fields
// and logos show both kinds and the picture viewers can import them.
#pragma once

#include <string>

namespace cvn {
class TDataSource;
class TMaskPage;
}  // namespace cvn

namespace zem::sample {

constexpr const char* kSampleGif = "LOGO.GIF";
constexpr const char* kSampleJpeg = "FOTO.JPG";

// Writes both files into the directory (existing ones are replaced). False
// with the file that failed in what.
bool WriteSamplePictures(const std::string& directory, std::string& what);

// Two logos on the page, side by side from (left, top) with 50 form units
// between them, each width x height form units fitted: the GIF and the JPEG
// of the directory, linked by path.
void AddSampleLogos(cvn::TMaskPage& page, const std::string& directory, int left, int top,
                    int width = 400, int height = 300);

// Stores the picture file as the value of the picture column of the source's
// current record: embedded (the file's bytes) or linked (its path relative to
// the table's directory). The data source's answer of Edit or Post.
int StoreSamplePicture(cvn::TDataSource& source, const char* column, const std::string& path,
                       bool embedded);

}  // namespace zem::sample
