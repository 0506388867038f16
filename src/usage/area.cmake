tallyfern_area(usage LAYER data DEPENDS model platform log storage pricing TESTS usage)
