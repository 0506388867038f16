tallyfern_area(updates)
