#pragma once

// How detail posting finds a line's product, and what the line takes from the way it was found.

#include "post/FieldSource.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::post {

// The category of a product that has none, as the databases store it.
const std::string& noCategory();

// A line's product is looked up by the line's product number (PDC_NO, trimmed); when that
// finds no row, by the fallback product code, as a product number or a barcode. The first
// row of the look-up that was made is the line's product.

// A select whose values stand in its text as "?", one mark per value.
struct KeyedSelect {
    std::string text;
    std::vector<std::string> values; // database bytes, in the order of the marks

    // The text with each mark replaced by its value between quotes (quotes doubled): the
    // statement as detail posting sends it.
    std::string literal() const;
};

// The look-up by the line's product number.
KeyedSelect productLookUp(const FieldSource& line);
// The look-up by the fallback product code, taken as it is.
KeyedSelect fallbackProductLookUp(const std::string& fallbackProduct);

// What a line takes from the way its product was found.
struct ProductChoice {
    std::string scanCode; // the line's tbar_code for its own product, its bar_code for the fallback
    std::string category; // the product's PD_ITEMID, or noCategory()

    // A line whose product has no category is not written.
    bool hasCategory() const { return category != noCategory(); }
};

// For the product found by the line's product number: a product without a category (a null
// PD_ITEMID) gives noCategory().
ProductChoice ownProduct(const FieldSource& line, const FieldSource& product);
// For the fallback product, the first row of its look-up (nullptr when it found none): its
// category must be there. Throws NullField when it is null or there is no row.
ProductChoice fallbackProduct(const FieldSource& line, const FieldSource* product);

} // namespace qv::post
