/*
 * Builds the product look-ups for a line and turns their outcome into a scan code and a category.
 * The line's own number is tried through productLookUp and ownProduct, the fallback code through
 * fallbackProductLookUp and fallbackProduct; only the first pair accepts a product without a
 * category.
 */
#include "post/ProductResolution.h"

#include "post/FieldReading.h"

#include "db/CodePage.h"
#include "db/SqlText.h"

namespace qv::post {

const std::string& noCategory()
{
    static const std::string marker = db::toDatabaseText("xyz00");
    return marker;
}

std::string KeyedSelect::literal() const
{
    std::string out;
    std::size_t value = 0;
    for (const char ch : text) {
        // Values are inserted in the order of the marks and not scanned again, so a "?" inside a
        // value stays text.
        if (ch == '?' && value < values.size())
            out.append("'").append(db::sqlQuote(values[value++])).append("'");
        else
            out.push_back(ch);
    }
    return out;
}

KeyedSelect productLookUp(const FieldSource& line)
{
    return {"SELECT * FROM PRODUCT  WHERE PROD_ID = ?", {trimmedText(line.text("PDC_NO"))}};
}

KeyedSelect fallbackProductLookUp(const std::string& fallbackProduct)
{
    return {"SELECT * FROM PRODUCT  WHERE PROD_ID = ? OR PROD_BARCODE = ?", {fallbackProduct, fallbackProduct}};
}

ProductChoice ownProduct(const FieldSource& line, const FieldSource& product)
{
    const db::Value& category = product.value("PD_ITEMID");
    return {line.text("tbar_code"), category.isNull() ? noCategory() : category.toText()};
}

ProductChoice fallbackProduct(const FieldSource& line, const FieldSource* product)
{
    if (!product)
        throw NullField("field PD_ITEMID is null");
    return {line.text("bar_code"), product->valueText("PD_ITEMID")};
}

} // namespace qv::post
