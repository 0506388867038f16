tallyfern_area(log DEPENDS model platform TESTS storage)
