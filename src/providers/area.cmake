tallyfern_area(providers DEPENDS model platform log storage)
