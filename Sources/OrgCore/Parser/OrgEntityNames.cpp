#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"

#include <iterator>

namespace voxlet::org {

namespace {

// Entity names in their list order; "deg" and "sup" occur twice.
const char32_t* const kEntityNameList[] = {
    U"Agrave", U"agrave", U"Aacute", U"aacute", U"Acirc", U"acirc", U"Amacr", U"amacr", U"Atilde",
    U"atilde", U"Auml", U"auml", U"Aring", U"AA", U"aring", U"AElig", U"aelig", U"Ccedil",
    U"ccedil", U"Egrave", U"egrave", U"Eacute", U"eacute", U"Ecirc", U"ecirc", U"Euml", U"euml",
    U"Igrave", U"igrave", U"Iacute", U"iacute", U"Idot", U"inodot", U"Icirc", U"icirc", U"Iuml",
    U"iuml", U"Ntilde", U"ntilde", U"Ograve", U"ograve", U"Oacute", U"oacute", U"Ocirc", U"ocirc",
    U"Otilde", U"otilde", U"Ouml", U"ouml", U"Oslash", U"oslash", U"OElig", U"oelig", U"Scaron",
    U"scaron", U"szlig", U"Ugrave", U"ugrave", U"Uacute", U"uacute", U"Ucirc", U"ucirc", U"Uuml",
    U"uuml", U"Yacute", U"yacute", U"Yuml", U"yuml", U"fnof", U"real", U"image", U"weierp", U"ell",
    U"imath", U"jmath", U"Alpha", U"alpha", U"Beta", U"beta", U"Gamma", U"gamma", U"Delta",
    U"delta", U"Epsilon", U"epsilon", U"varepsilon", U"Zeta", U"zeta", U"Eta", U"eta", U"Theta",
    U"theta", U"thetasym", U"vartheta", U"Iota", U"iota", U"Kappa", U"kappa", U"Lambda", U"lambda",
    U"Mu", U"mu", U"nu", U"Nu", U"Xi", U"xi", U"Omicron", U"omicron", U"Pi", U"pi", U"Rho", U"rho",
    U"Sigma", U"sigma", U"sigmaf", U"varsigma", U"Tau", U"Upsilon", U"upsih", U"upsilon", U"Phi",
    U"phi", U"varphi", U"Chi", U"chi", U"acutex", U"Psi", U"psi", U"tau", U"Omega", U"omega",
    U"piv", U"varpi", U"partial", U"alefsym", U"aleph", U"gimel", U"beth", U"dalet", U"ETH", U"eth",
    U"THORN", U"thorn", U"dots", U"cdots", U"hellip", U"middot", U"iexcl", U"iquest", U"shy",
    U"ndash", U"mdash", U"quot", U"acute", U"ldquo", U"rdquo", U"bdquo", U"lsquo", U"rsquo",
    U"sbquo", U"laquo", U"raquo", U"lsaquo", U"rsaquo", U"circ", U"vert", U"vbar", U"brvbar", U"S",
    U"sect", U"P", U"para", U"amp", U"lt", U"gt", U"tilde", U"slash", U"plus", U"under", U"equal",
    U"asciicirc", U"dagger", U"dag", U"Dagger", U"ddag", U"nbsp", U"ensp", U"emsp", U"thinsp",
    U"curren", U"cent", U"pound", U"yen", U"euro", U"EUR", U"dollar", U"USD", U"copy", U"reg",
    U"trade", U"minus", U"pm", U"plusmn", U"times", U"frasl", U"colon", U"div", U"frac12",
    U"frac14", U"frac34", U"permil", U"sup1", U"sup2", U"sup3", U"radic", U"sum", U"prod", U"micro",
    U"macr", U"deg", U"prime", U"Prime", U"infin", U"infty", U"prop", U"propto", U"not", U"neg",
    U"land", U"wedge", U"lor", U"vee", U"cap", U"cup", U"smile", U"frown", U"int", U"therefore",
    U"there4", U"because", U"sim", U"cong", U"simeq", U"asymp", U"approx", U"ne", U"neq", U"equiv",
    U"triangleq", U"le", U"leq", U"ge", U"geq", U"lessgtr", U"lesseqgtr", U"ll", U"Ll", U"lll",
    U"gg", U"Gg", U"ggg", U"prec", U"preceq", U"preccurlyeq", U"succ", U"succeq", U"succcurlyeq",
    U"sub", U"subset", U"sup", U"supset", U"nsub", U"sube", U"nsup", U"supe", U"setminus",
    U"forall", U"exist", U"exists", U"nexist", U"nexists", U"empty", U"emptyset", U"isin", U"in",
    U"notin", U"ni", U"nabla", U"ang", U"angle", U"perp", U"parallel", U"sdot", U"cdot", U"lceil",
    U"rceil", U"lfloor", U"rfloor", U"lang", U"rang", U"langle", U"rangle", U"hbar", U"mho",
    U"larr", U"leftarrow", U"gets", U"lArr", U"Leftarrow", U"uarr", U"uparrow", U"uArr", U"Uparrow",
    U"rarr", U"to", U"rightarrow", U"rArr", U"Rightarrow", U"darr", U"downarrow", U"dArr",
    U"Downarrow", U"harr", U"leftrightarrow", U"hArr", U"Leftrightarrow", U"crarr",
    U"hookleftarrow", U"arccos", U"arcsin", U"arctan", U"arg", U"cos", U"cosh", U"cot", U"coth",
    U"csc", U"deg", U"det", U"dim", U"exp", U"gcd", U"hom", U"inf", U"ker", U"lg", U"lim",
    U"liminf", U"limsup", U"ln", U"log", U"max", U"min", U"Pr", U"sec", U"sin", U"sinh", U"sup",
    U"tan", U"tanh", U"bull", U"bullet", U"star", U"lowast", U"ast", U"odot", U"oplus", U"otimes",
    U"check", U"checkmark", U"ordf", U"ordm", U"cedil", U"oline", U"uml", U"zwnj", U"zwj", U"lrm",
    U"rlm", U"smiley", U"blacksmile", U"sad", U"frowny", U"clubs", U"clubsuit", U"spades",
    U"spadesuit", U"hearts", U"heartsuit", U"diams", U"diamondsuit", U"diamond", U"Diamond", U"loz",
};

} // namespace

const std::unordered_set<std::u32string>& entityNames() {
    static const std::unordered_set<std::u32string> names = [] {
        std::unordered_set<std::u32string> set(std::begin(kEntityNameList), std::end(kEntityNameList));
        // An underscore followed by 1 to 20 spaces.
        for (int spaces = 1; spaces <= 20; ++spaces) set.insert(U"_" + std::u32string(spaces, U' '));
        return set;
    }();
    return names;
}

std::size_t entityNameListSize() { return std::size(kEntityNameList) + 20; }

} // namespace voxlet::org
